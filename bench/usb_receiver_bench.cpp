// Frames and bytes per second the USB frame receiver's completion path
// sustains at 1920 x 1080 x 8 bits with its 16-byte header, on a transfer
// engine that completes every chunk at once. The bytes themselves arrive by
// DMA into the bucket buffer, so this measures the bookkeeping per frame,
// shown beside the USB 3.0 line rate (5 Gbit/s, 625 MB/s).
// This file replaces operator new with a counting malloc; GCC cannot tell
// that the standard delete frees it correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "device/FrameBucket.h"
#include "tavo_camera_status.h"
#include "usb/LibUsbFrameReceiver.h"
#include "usb/UsbCamera.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr uint32_t kImage = 1920 * 1080;
constexpr uint32_t kHeader = 16;
constexpr uint32_t kFrame = kImage + kHeader;
constexpr double kUsb3LineRate = 625e6;  // bytes per second

// A camera that only describes its image.
class BenchCamera : public CUsbCamera {
 public:
  BenchCamera() : CUsbCamera("bench", "bench camera", "V1.0") {}
  int GetImageInfo(_stImageInfo* info) override {
    info->uWidth = 1920;
    info->uHeight = 1080;
    info->uBytes = kImage;
    info->uMediaType = 0x01080008;
    return CAMERA_STATUS_SUCCESS;
  }
  int ioctl(unsigned char, unsigned short, unsigned short, unsigned short, unsigned char*,
            unsigned short, unsigned char*) override {
    return CAMERA_STATUS_SUCCESS;
  }
  int StartStream() override { return 0; }
  int StopStream() override { return 0; }
  int Open(void*) override { return 0; }
  int Close() override { return 0; }
  int OpenStream(CFrameBucketProducer*, InitCameraParam_Tag*) override { return 0; }
  int CloseStream() override { return 0; }
  int GetDeviceStaInfo(_stDevInfo*) override { return 0; }
  int StartCapture() override { return 0; }
  int StopCapture() override { return 0; }
};

class InstantEngine : public CUsbTransferEngine {
 public:
  int Submit(libusb_transfer* t) override {
    pending_ = t;
    return 0;
  }
  int Cancel(libusb_transfer*) override { return 0; }
  void Complete() {
    libusb_transfer* t = pending_;
    pending_ = nullptr;
    if (!t) return;
    t->status = LIBUSB_TRANSFER_COMPLETED;
    // The camera's frame ends with a short transfer when more was asked.
    t->actual_length = t->length < static_cast<int>(kFrame) ? t->length : static_cast<int>(kFrame);
    t->callback(t);
  }

 private:
  libusb_transfer* pending_ = nullptr;
};

void BM_ReceiverCompletionPath(benchmark::State& state) {
  BenchCamera camera;
  InstantEngine engine;
  CFrameBucket bucket(6);
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  {
    CLibUsbFrameReceiver rx(&camera, nullptr, transfer, kFrame, kFrame + 4096, kHeader, engine);
    rx.Open();
    rx.OpenStream(bucket.GetBucketProducer());
    rx.StartCapture();
    for (int i = 0; i < 12; ++i) engine.Complete();  // every buffer allocated once
    const uint64_t before = g_allocations.load();
    for (auto _ : state) engine.Complete();
    const double allocations = static_cast<double>(g_allocations.load() - before);
    const double frames = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_usb3_line_rate"] =
        benchmark::Counter(frames * kFrame / kUsb3LineRate, benchmark::Counter::kIsRate);
    state.counters["usb3_line_rate_fps"] = kUsb3LineRate / kFrame;
    state.counters["allocations_per_frame"] = allocations / frames;
    rx.StopCapture();
    engine.Complete();
    rx.CloseStream();
    rx.Close();
  }
  libusb_free_transfer(transfer);
}
BENCHMARK(BM_ReceiverCompletionPath);

}  // namespace

// Counts allocations, so the benchmark can show that a frame costs none.
// The standard operator delete frees what malloc gave.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
