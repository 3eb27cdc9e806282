/*
 * Reports a failed assertion to the log and to stderr, then aborts, so the call never returns.
 */
#include "platform/TavoAssert.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"

namespace tavo {

void AssertFailed(const char* file, int line, const char* expr) {
  LogPrintf("assert", line, "%s: assertion failed: %s", file, expr);
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  std::abort();
}

}  // namespace tavo
