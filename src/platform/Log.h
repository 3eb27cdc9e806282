// One log function for the whole library: "[%s %d]" (function, line) and the
// message, sent to syslog at LOG_INFO. Tests replace the sink to read lines.
#pragma once

#include <functional>
#include <string>

namespace tavo {

void LogPrintf(const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

using LogSink = std::function<void(const std::string& line)>;

// Installs a sink that receives every formatted line instead of syslog;
// an empty sink restores syslog. Returns the previous sink.
LogSink SetLogSink(LogSink sink);

}  // namespace tavo

// The format is stringised, so "\r\n" inside it reaches the log as the two
// characters backslash and letter, exactly as the system has always logged.
// T-form: __T("text")   quoted form: "text"
#define TLOG_T(fmt, ...) ::tavo::LogPrintf(__func__, __LINE__, "__T(" #fmt ")", ##__VA_ARGS__)
#define TLOG_Q(fmt, ...) ::tavo::LogPrintf(__func__, __LINE__, #fmt, ##__VA_ARGS__)
