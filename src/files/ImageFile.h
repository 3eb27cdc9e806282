// A file being written by a snapshot writer. A regular file (or a new one) is
// written under a temporary name in its directory and renamed over the target
// by Commit, so a failed save leaves what was there and no partial file.
// Other targets (a device such as /dev/full, a pipe) are written in place and
// never removed.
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
  // Flushes, closes and puts the file in place; false (the target as it
  // was) when any of that fails.
  bool Commit();

 private:
  void OpenBeside();
  void Discard();

  FILE* m_file = nullptr;
  std::string m_path;  // the target; a link's target for a symbolic link
  std::string m_temp;  // the name written under; empty when written in place
};
