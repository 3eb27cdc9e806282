#include "files/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/PlatformShim.h"

namespace {

constexpr int kTempAttempts = 16;  // names taken by others before giving up
std::atomic<unsigned> g_tempSerial{0};

// A hidden name of this process in the directory of `path`; short, so it
// fits wherever the target's name fits.
std::string TempNameBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  char name[48];
  std::snprintf(name, sizeof name, ".snapshot-%ld-%u.tmp", static_cast<long>(::getpid()),
                g_tempSerial.fetch_add(1));
  return dir + name;
}

// A new file under `path` (never an existing one), with the mode the
// process umask gives.
FILE* CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

}  // namespace

CImageFile::CImageFile(const char* path) : m_path(path ? path : "") {
  if (m_path.empty()) return;
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (fopen_s(&m_file, path, "wb") != 0) m_file = nullptr;
  } else {
    OpenBeside();
  }
  if (!m_file) TLOG_Q("cannot create %s: %s\n", path, std::strerror(errno));
}

CImageFile::~CImageFile() { Discard(); }

void CImageFile::OpenBeside() {
  // A link keeps pointing at the file it names: the file is replaced there.
  struct stat st;
  if (::lstat(m_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!::realpath(m_path.c_str(), real)) return;
    m_path = real;
  }
  for (int attempt = 0; attempt < kTempAttempts && !m_file; ++attempt) {
    m_temp = TempNameBeside(m_path);
    m_file = CreateNew(m_temp);
    if (!m_file && errno != EEXIST) break;
  }
  if (!m_file) m_temp.clear();
}

bool CImageFile::Write(const void* data, size_t n) {
  if (!m_file) return false;
  if (n == 0 || std::fwrite(data, 1, n, m_file) == n) return true;
  TLOG_Q("write %s failed: %s\n", m_path.c_str(), std::strerror(errno));
  return false;
}

bool CImageFile::Commit() {
  if (!m_file) return false;
  const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!flushed || !closed) {
    TLOG_Q("write %s failed: %s\n", m_path.c_str(), std::strerror(errno));
  } else if (!m_temp.empty() && std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
    TLOG_Q("rename to %s failed: %s\n", m_path.c_str(), std::strerror(errno));
  } else {
    m_temp.clear();
    return true;
  }
  Discard();
  return false;
}

void CImageFile::Discard() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}
