// Captures the library's log lines for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace tavo_test {

// The constructor installs a sink and keeps the one it replaced, which the destructor puts back,
// so nested captures must end in reverse order. The sink holds a pointer to this object, which is
// why copying is deleted. Lines may arrive from several threads, so each access to lines_ takes
// the mutex.
class LogCapture {
 public:
  LogCapture() {
    previous_ = tavo::SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { tavo::SetLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when some line contains `text`.
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line holding `text` twice adds one.
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  tavo::LogSink previous_;
};

}  // namespace tavo_test
