#include "files/ImageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformShim.h"

CImageFile::CImageFile(const char* path) : m_path(path ? path : "") {
  if (!path || fopen_s(&m_file, path, "wb") != 0) {
    m_file = nullptr;
    return;
  }
  struct stat st;
  m_regular = ::fstat(::fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
}

CImageFile::~CImageFile() { Discard(); }

bool CImageFile::Write(const void* data, size_t n) {
  return m_file && (n == 0 || std::fwrite(data, 1, n, m_file) == n);
}

bool CImageFile::Commit() {
  if (!m_file) return false;
  const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (flushed && closed) return true;
  if (m_regular) ::unlink(m_path.c_str());
  return false;
}

void CImageFile::Discard() {
  if (!m_file) return;
  std::fclose(m_file);
  m_file = nullptr;
  if (m_regular) ::unlink(m_path.c_str());
}
