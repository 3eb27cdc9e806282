/*
 * Formats a line completely on the calling thread, then hands it under one mutex to the installed
 * sink, or to syslog when none is set. The mutex stays held while the sink runs and is not
 * recursive, so a sink must not log or call SetLogSink itself.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace tavo {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

void LogPrintf(const char* func, int line, const char* fmt, ...) {
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "[%s %d]", func, line);

  va_list ap;
  va_start(ap, fmt);
  // Measuring the length consumes ap, so the second pass needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(prefix);
  if (n > 0) {
    const size_t off = text.size();
    text.resize(off + static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[off], static_cast<size_t>(n) + 1, fmt, ap2);
    text.resize(off + static_cast<size_t>(n));
  }
  va_end(ap2);

  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
  } else {
    syslog(LOG_INFO, "%s", text.c_str());
  }
}

}  // namespace tavo
