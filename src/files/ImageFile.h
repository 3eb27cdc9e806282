// A file being written by a snapshot writer: created ("wb") at construction;
// unless it is committed, a partly written regular file is removed when the
// object goes, so a failed save leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class CImageFile {
 public:
  explicit CImageFile(const char* path);
  ~CImageFile();
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  bool IsOpen() const { return m_file != nullptr; }
  FILE* Get() const { return m_file; }
  bool Write(const void* data, size_t n);
  // Flushes and closes; false (and the file removed) when that fails.
  bool Commit();

 private:
  void Discard();

  FILE* m_file = nullptr;
  std::string m_path;
  bool m_regular = false;  // only regular files are ever removed
};
