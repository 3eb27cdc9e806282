// What the simulated sensor sees and how a frame of it is laid out: the
// test chart (sim/common/TestChart.h) in a known Bayer pattern (or plain on
// a mono sensor) whose brightness follows the exposure and gain the driver
// programmed, with the frame counter and a checksum in the first row so
// that a reader can tell a torn or stale frame. The image is built once per
// change of what the sensor sees; each frame then only rewrites its counter
// and checksum.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace usbsim {

using RegisterFile = std::map<uint16_t, uint16_t>;

struct RegisterView {
  const RegisterFile& sensor;
  const RegisterFile& fpga;
};

enum class BayerOrder { kRGGB, kGRBG, kGBRG, kBGGR };

struct SceneConfig {
  // FPGA registers holding the frame size in bytes (high, low halves), as
  // the driver programs them: 33/34 on the FPGA boards, 1/2 on CPLD boards.
  uint16_t bytesHighReg = 33;
  uint16_t bytesLowReg = 34;
  size_t fixedBytes = 0;      // when non-zero, used instead of the registers
  uint32_t width = 0;         // pixels per row; 0: the whole frame is one row
  uint8_t bitsPerPixel = 8;   // 8: one byte a pixel; 9-16: two bytes, little-endian
  // The FPGA's input configuration register and its bit for 12-bit samples
  // in two bytes, which then take the place of bitsPerPixel; 0: no such bit.
  uint16_t inputCfgReg = 19;
  uint16_t wideSamplesBit = 0;
  size_t headerBytes = 16;    // frame header ahead of the image: 0 or 16
  BayerOrder order = BayerOrder::kRGGB;
  bool mono = false;          // a mono sensor: the chart as one value a pixel
  // Exposure at a response of 1, relative to the chart's nominal (1: its
  // mean sample about 120 of 255).
  double level = 0.37;
  // Relative exposure x gain from the registers (exposure lines, gain code
  // of the sensor in use); empty: always 1.
  std::function<double(const RegisterView&)> response;
  // A fixed frame period; 0: the sensor's own frame time below.
  std::chrono::microseconds frameInterval{0};
  // Frame time in microseconds that the sensor's timing registers give;
  // empty, or 0 while they are not programmed: frames as fast as read.
  std::function<double(const RegisterView&)> frameTimeUs;
};

// First-row layout written into every frame.
constexpr size_t kCounterOffset = 0;   // u32 LE frame counter
constexpr size_t kChecksumOffset = 4;  // u32 LE checksum of the rest of the image
constexpr size_t kStampBytes = 8;

class Scene {
 public:
  explicit Scene(SceneConfig config = SceneConfig{}) : cfg_(std::move(config)) {}

  // Image bytes the registers ask for (0: none programmed).
  size_t ImageBytes(const RegisterView& regs) const;
  // Writes one frame's image; `counter` goes into the first row. With
  // `reuse` the caller hands back the buffer of the previous call unchanged:
  // when the scene and size are the same, only the stamp is rewritten.
  void Render(uint32_t counter, const RegisterView& regs, uint8_t* image, size_t bytes,
              bool reuse = false);
  // Frame period the registers ask for; 0: unpaced.
  std::chrono::microseconds FramePeriod(const RegisterView& regs) const;
  // Exposure relative to the chart's nominal.
  double Brightness(const RegisterView& regs) const;

  SceneConfig& Config() { return cfg_; }
  const SceneConfig& Config() const { return cfg_; }

 private:
  void Fill(uint8_t* image, size_t bytes, double exposure, unsigned bits) const;
  // Bits per sample the FPGA is set to.
  unsigned SampleBits(const RegisterView& regs) const;

  SceneConfig cfg_;
  // What the image in the caller's buffer was built from.
  struct Built {
    size_t bytes = 0;
    double exposure = 0;
    uint32_t width = 0;
    uint8_t bits = 0;
    BayerOrder order = BayerOrder::kRGGB;
    bool mono = false;
    bool operator==(const Built& o) const;
  };
  bool built_ = false;
  Built builtFrom_;
  uint32_t bodyHash_ = 0;  // checksum state over the image after the stamp
};

// The checksum stored at kChecksumOffset: FNV-1a over the image bytes after
// the stamp, then the counter.
uint32_t FrameChecksum(const uint8_t* image, size_t bytes);
// True when the image carries a consistent stamp; `counter` receives it.
bool CheckFrame(const uint8_t* image, size_t bytes, uint32_t* counter);

}  // namespace usbsim
