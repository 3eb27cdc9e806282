// libFuzzer target of the MachXO2 JEDEC reader: a text that is accepted has
// whole 16-byte pages within the part's flash, and every byte it hands out
// can be read.
#include <cstdint>
#include <string>

#include "platform/Log.h"
#include "upgrade/LatticeBin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tavo::SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size > UINT32_MAX) return 0;
  CLatticeBin jedec(data, static_cast<uint32_t>(size));
  if (!jedec.isOK()) return 0;
  const uint32_t cfg = jedec.ConfigByteCount(), ufm = jedec.UfmByteCount();
  if (cfg == 0 || cfg % CLatticeBin::kRowBytes || ufm % CLatticeBin::kRowBytes ||
      cfg > CLatticeBin::kConfigCapacityRows * CLatticeBin::kRowBytes ||
      ufm > CLatticeBin::kUfmCapacityRows * CLatticeBin::kRowBytes)
    __builtin_trap();
  unsigned sum = 0;
  for (uint32_t i = 0; i < cfg; ++i) sum += jedec.ConfigData()[i];
  for (uint32_t i = 0; i < ufm; ++i) sum += jedec.UfmData()[i];
  for (int i = 0; i < 8; ++i) sum += jedec.FeatureRow()[i];
  sum += jedec.Feabits()[0] + jedec.Feabits()[1];
  volatile unsigned keep = sum;
  (void)keep;
  return 0;
}
