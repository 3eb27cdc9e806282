/*
 * Sleeping and tick counts go through the shared clock, so its speed factor applies to both.
 */
#include "platform/PlatformShim.h"

#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

void Sleep(unsigned int ms) {
  if (ms == 0) return;
  tavo::Clock::Instance().sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(ms) * 1000000));
}

unsigned int GetTickCount() {
  const int64_t ns = tavo::Clock::Instance().now().time_since_epoch().count();
  // The cast keeps the low 32 bits, so ticks wrap to 0 after about 49.7 days.
  return static_cast<unsigned int>(ns / 1000000);
}

int fopen_s(FILE** file, const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  *file = f;
  return f ? 0 : -1;
}
