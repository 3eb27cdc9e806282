// Always-on assertion for programming errors only (also with NDEBUG). Input
// from cameras, files, the network or applications never reaches it.
#pragma once

namespace tavo {
[[noreturn]] void AssertFailed(const char* file, int line, const char* expr);
}

// `file` is the source name the system reports, such as "src/FrameBucket".
#define TAVO_ASSERT(file, expr) \
  ((expr) ? static_cast<void>(0) : ::tavo::AssertFailed(file, __LINE__, #expr))
