#include "sim/usb/UsbScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace usbsim {
namespace {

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
  return (static_cast<size_t>(RegOr0(regs.fpga, cfg_.bytesHighReg)) << 16) |
         RegOr0(regs.fpga, cfg_.bytesLowReg);
}

double Scene::Brightness(const RegisterView& regs) const {
  const double r = cfg_.response ? cfg_.response(regs) : 1.0;
  return std::clamp(cfg_.level * r, 0.0, 1.0);
}

int Scene::ChannelAt(uint32_t x, uint32_t y) const {
  // Index in the 2x2 tile: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
  static const int kTiles[4][4] = {
      {0, 1, 1, 2},  // RGGB
      {1, 0, 2, 1},  // GRBG
      {1, 2, 0, 1},  // GBRG
      {2, 1, 1, 0},  // BGGR
  };
  return kTiles[static_cast<int>(cfg_.order)][(y & 1) * 2 + (x & 1)];
}

std::chrono::microseconds Scene::FramePeriod(const RegisterView& regs) const {
  if (cfg_.frameInterval.count() > 0) return cfg_.frameInterval;
  if (!cfg_.frameTimeUs) return std::chrono::microseconds(0);
  const double us = cfg_.frameTimeUs(regs);
  if (!(us >= 1.0) || us > 3.6e9) return std::chrono::microseconds(0);  // unprogrammed
  return std::chrono::microseconds(static_cast<int64_t>(std::lround(us)));
}

bool Scene::Built::operator==(const Built& o) const {
  return bytes == o.bytes && std::equal(std::begin(values), std::end(values), o.values) &&
         width == o.width && bits == o.bits && order == o.order;
}

void Scene::Fill(uint8_t* image, size_t bytes) const {
  const unsigned bits = std::clamp<unsigned>(cfg_.bitsPerPixel, 8, 16);
  const size_t bpp = bits > 8 ? 2 : 1;
  const size_t pixels = bytes / bpp;
  const size_t width = cfg_.width ? cfg_.width : std::max<size_t>(pixels, 1);
  const size_t rowBytes = width * bpp;
  // Two row templates, then whole-row copies.
  std::vector<uint8_t> rows[2];
  for (int r = 0; r < 2; ++r) {
    rows[r].resize(rowBytes);
    for (size_t x = 0; x < width; ++x) {
      const uint16_t v = last_[ChannelAt(static_cast<uint32_t>(x), r)];
      if (bpp == 1) {
        rows[r][x] = static_cast<uint8_t>(v);
      } else {
        rows[r][2 * x] = static_cast<uint8_t>(v);
        rows[r][2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  size_t off = 0;
  for (size_t y = 0; off < bytes; ++y) {
    const size_t n = std::min(rowBytes, bytes - off);
    std::memcpy(image + off, rows[y & 1].data(), n);
    off += n;
  }
}

void Scene::Render(uint32_t counter, const RegisterView& regs, uint8_t* image, size_t bytes,
                   bool reuse) {
  const unsigned bits = std::clamp<unsigned>(cfg_.bitsPerPixel, 8, 16);
  const double full = static_cast<double>((1u << bits) - 1);
  const double b = Brightness(regs);
  const double ratio[3] = {cfg_.red, cfg_.green, cfg_.blue};
  for (int c = 0; c < 3; ++c)
    last_[c] = static_cast<uint16_t>(std::lround(std::clamp(b * ratio[c], 0.0, 1.0) * full));

  Built now;
  now.bytes = bytes;
  std::copy(std::begin(last_), std::end(last_), now.values);
  now.width = cfg_.width;
  now.bits = static_cast<uint8_t>(bits);
  now.order = cfg_.order;
  if (!(reuse && built_ && now == builtFrom_)) {
    Fill(image, bytes);
    bodyHash_ = bytes >= kStampBytes ? BodyHash(image, bytes) : 0;
    builtFrom_ = now;
    built_ = true;
  }
  if (bytes >= kStampBytes) {
    PutLe32(image + kCounterOffset, counter);
    PutLe32(image + kChecksumOffset, StampHash(bodyHash_, image));
  }
}

uint32_t FrameChecksum(const uint8_t* image, size_t bytes) {
  if (bytes < kStampBytes) return kFnvBasis;
  return StampHash(BodyHash(image, bytes), image);
}

bool CheckFrame(const uint8_t* image, size_t bytes, uint32_t* counter) {
  if (!image || bytes < kStampBytes) return false;
  if (counter) *counter = Le32(image + kCounterOffset);
  return Le32(image + kChecksumOffset) == FrameChecksum(image, bytes);
}

}  // namespace usbsim
