/*
 * Renders the image of a simulated frame at a size and brightness derived from the register files,
 * and stamps its first eight bytes with a counter and a checksum. Render compares what the image
 * now depends on with what the last one was built from, and calls Fill when they differ or the
 * caller does not offer its old buffer again. The hash of the bytes after the stamp is kept
 * between calls, so a repeated image needs just a new stamp. CheckFrame recomputes that hash from
 * the image alone.
 */
#include "sim/usb/UsbScene.h"

#include <algorithm>
#include <cmath>

#include "sim/common/TestChart.h"

namespace usbsim {
namespace {

constexpr double kMaxExposure = 64.0;  // beyond it every sample is full scale anyway

uint16_t RegOr0(const RegisterFile& f, uint16_t reg) {
  auto it = f.find(reg);
  return it == f.end() ? 0 : it->second;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// FNV-1a over the image after the stamp; the counter is mixed in last, so
// that an unchanged image costs only four steps per frame.
uint32_t BodyHash(const uint8_t* image, size_t bytes) {
  uint32_t h = kFnvBasis;
  for (size_t i = kStampBytes; i < bytes; ++i) h = (h ^ image[i]) * kFnvPrime;
  return h;
}

uint32_t StampHash(uint32_t body, const uint8_t* image) {
  for (size_t i = 0; i < 4; ++i) body = (body ^ image[kCounterOffset + i]) * kFnvPrime;
  return body;
}

}  // namespace

size_t Scene::ImageBytes(const RegisterView& regs) const {
  if (cfg_.fixedBytes) return cfg_.fixedBytes;
  // A missing half counts as 0. High 0x003F and low 0x4800 give 0x3F4800 = 4147200 bytes, which is
  // 1920 x 1080 pixels of two bytes.
  return (static_cast<size_t>(RegOr0(regs.fpga, cfg_.bytesHighReg)) << 16) |
         RegOr0(regs.fpga, cfg_.bytesLowReg);
}

double Scene::Brightness(const RegisterView& regs) const {
  const double r = cfg_.response ? cfg_.response(regs) : 1.0;
  return std::clamp(cfg_.level * r, 0.0, kMaxExposure);
}

std::chrono::microseconds Scene::FramePeriod(const RegisterView& regs) const {
  if (cfg_.frameInterval.count() > 0) return cfg_.frameInterval;
  if (!cfg_.frameTimeUs) return std::chrono::microseconds(0);
  const double us = cfg_.frameTimeUs(regs);
  // The negated comparison also catches NaN, which must not reach lround; the upper limit is one
  // hour.
  if (!(us >= 1.0) || us > 3.6e9) return std::chrono::microseconds(0);  // unprogrammed
  return std::chrono::microseconds(static_cast<int64_t>(std::lround(us)));
}

bool Scene::Built::operator==(const Built& o) const {
  // Must cover whatever Fill's output depends on: an input left out here would let Render restamp
  // an outdated image.
  return bytes == o.bytes && exposure == o.exposure && width == o.width && bits == o.bits &&
         order == o.order && mono == o.mono;
}

unsigned Scene::SampleBits(const RegisterView& regs) const {
  constexpr unsigned kWideBits = 12;
  if (cfg_.wideSamplesBit != 0 && (RegOr0(regs.fpga, cfg_.inputCfgReg) & cfg_.wideSamplesBit) != 0)
    return kWideBits;
  return std::clamp<unsigned>(cfg_.bitsPerPixel, 8, 16);
}

void Scene::Fill(uint8_t* image, size_t bytes, double exposure, unsigned bits) const {
  static constexpr tavo_sim::ChartMosaic kMosaics[4] = {
      tavo_sim::ChartMosaic::kRGGB, tavo_sim::ChartMosaic::kGRBG, tavo_sim::ChartMosaic::kGBRG,
      tavo_sim::ChartMosaic::kBGGR};
  const size_t bpp = bits > 8 ? 2 : 1;
  const size_t pixels = bytes / bpp;
  tavo_sim::ChartFrame frame;
  // The minimum of 1 keeps the row division below from dividing by zero when the frame is empty.
  frame.width = static_cast<uint32_t>(cfg_.width ? cfg_.width : std::max<size_t>(pixels, 1));
  // As many whole rows as the frame holds, the last one partly.
  frame.height = static_cast<uint32_t>(
      std::min<size_t>((pixels + frame.width - 1) / frame.width, UINT32_MAX));
  frame.bits = bits;
  // The enumerator is the index, so kMosaics has to keep the order of BayerOrder.
  frame.mosaic = cfg_.mono ? tavo_sim::ChartMosaic::kMono : kMosaics[static_cast<int>(cfg_.order)];
  frame.exposure = exposure * tavo_sim::kChartNominalExposure;
  tavo_sim::RenderChart(frame, image, bytes);
}

void Scene::Render(uint32_t counter, const RegisterView& regs, uint8_t* image, size_t bytes,
                   bool reuse) {
  Built now;
  now.bytes = bytes;
  now.exposure = Brightness(regs);
  now.width = cfg_.width;
  now.bits = static_cast<uint8_t>(SampleBits(regs));
  now.order = cfg_.order;
  now.mono = cfg_.mono;
  if (!(reuse && built_ && now == builtFrom_)) {
    Fill(image, bytes, now.exposure, now.bits);
    bodyHash_ = bytes >= kStampBytes ? BodyHash(image, bytes) : 0;
    builtFrom_ = now;
    built_ = true;
  }
  if (bytes >= kStampBytes) {
    // The counter goes in first because StampHash reads it back from the image.
    PutLe32(image + kCounterOffset, counter);
    PutLe32(image + kChecksumOffset, StampHash(bodyHash_, image));
  }
}

uint32_t FrameChecksum(const uint8_t* image, size_t bytes) {
  // Too short for a stamp: the result is the bare FNV start value, and nothing is read from the
  // image.
  if (bytes < kStampBytes) return kFnvBasis;
  return StampHash(BodyHash(image, bytes), image);
}

bool CheckFrame(const uint8_t* image, size_t bytes, uint32_t* counter) {
  if (!image || bytes < kStampBytes) return false;
  if (counter) *counter = Le32(image + kCounterOffset);
  return Le32(image + kChecksumOffset) == FrameChecksum(image, bytes);
}

}  // namespace usbsim
