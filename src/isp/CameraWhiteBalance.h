// Per-camera white balance: a dynamic-threshold white-point search on the raw
// Bayer frame (whole frame or a window) gives target gains; automatic mode
// measures every fourth frame and moves the gains there over three frames, a
// one-push request in manual mode sets them at once. G is the reference
// channel (gain 128 = 1.0).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tavo_camera_types.h"

namespace tavo {
namespace aepix {
struct FrameView;
}
}  // namespace tavo

class CameraWhiteBalance {
 public:
  CameraWhiteBalance();
  virtual ~CameraWhiteBalance();
  CameraWhiteBalance(const CameraWhiteBalance&) = delete;
  CameraWhiteBalance& operator=(const CameraWhiteBalance&) = delete;

  // Loads settings, gain limits (percent) and the two capability words
  // (automatic / one-push white balance work only when their word is 1).
  void CameraWhiteBalanceInit(_tIspWb* settings, _tRgbGainRange limits, int autoAllowed,
                              int onceAllowed);
  // One frame; writes the gain words in automatic mode and for a one-push.
  // `curY` is not used.
  int WbProcess(uint8_t* data, _stImageInfo* info, unsigned* gainR, unsigned* gainG,
                unsigned* gainB, int statSwitch, int curY);

  // Setters: record a pending value and the command; applied next frame.
  int CWB_CameraSetWbMode(int mode);
  int CWB_CameraSetOnceWB();
  int CWB_CameraSetWbWindow(unsigned x, unsigned y, unsigned w, unsigned h);
  int CameraSetBlackLevel(int level);

  // Getters of the applied settings; a null pointer is skipped.
  int CWB_CameraGetWbMode(int* mode);
  int CWB_CameraGetWbWindow(unsigned* x, unsigned* y, unsigned* w, unsigned* h);

  // Applies the pending settings (WbProcess does the same itself).
  void WbCtlCmdHandle();
  // One-push requests served so far (measured, or given up on a frame that
  // cannot be measured); a waiter compares it with the count it saw before.
  uint32_t OnceWbServed() const { return m_onceWbServed.load(); }

 private:
  // Applied and pending settings. In the pending copy the gains are the
  // targets found by the last search (never applied from there).
  struct Settings {
    uint32_t uWbMode = 0;
    uint16_t uGainR = 128;
    uint16_t uGainG = 128;
    uint16_t uGainB = 128;
    uint8_t bOnceWb = 0;
    uint32_t uWbWindow[4] = {0, 0, 0, 0};
    uint8_t bWbWindowOn = 0;
    uint8_t bWbWindowChanged = 0;
    uint32_t uBlackLevel = 0;
  };

  enum Command : uint16_t {
    kCmdNone = 0,
    kCmdWbMode = 1,
    kCmdOnceWb = 3,
    kCmdWbWindow = 4,
    kCmdBlackLevel = 5,
  };

  // Cells of one search: 2 x 2 Bayer cells from pixel (x0, y0).
  struct Area {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t cellsX = 0;
    uint32_t cellsY = 0;
  };
  // The differences between the whole-frame and the window search.
  struct Rule {
    int32_t minY;              // lowest luminance of a candidate
    bool whiteAboveThreshold;  // white points strictly above the threshold
    uint64_t minCandidates;    // at or below: no white point
  };
  struct Outcome {
    bool white = false;  // a white point was found and the targets set
    int32_t du = 0;
    int32_t dv = 0;
    uint64_t candidates = 0;
    uint64_t cells = 0;
  };

  void WbStatistic(uint8_t* data, _stImageInfo* info, unsigned* gainR, unsigned* gainG,
                   unsigned* gainB, int statSwitch);
  int StatisticDynamicThreshold_Global(uint8_t* data, _stImageInfo* info);
  int StatisticDynamicThreshold_Refer(uint8_t* data, _stImageInfo* info);
  int DynamicThreshold(const tavo::aepix::FrameView& f, const Area& area, const Rule& rule,
                       Outcome* out);
  template <typename Px>
  void Search(const tavo::aepix::FrameView& f, const Area& area, const Rule& rule, Outcome* out);
  void SetTargets(uint64_t sumR, uint64_t sumG, uint64_t sumB, uint64_t n);
  void FallBack();
  void GainCtl(unsigned* gainR, unsigned* gainG, unsigned* gainB);
  bool AutoOn() const { return m_applied.uWbMode == 1 && m_iAutoWbAllowed == 1; }

  std::recursive_mutex m_mutex;  // pending settings, command word, init
  Settings m_applied;
  Settings m_pending;
  uint16_t m_command = kCmdNone;

  // Frame-thread state.
  uint32_t m_iGainStep = 1;
  uint16_t m_prevGain[3] = {128, 128, 128};
  _tRgbGainRange m_limits = {0, 0, 0, 0, 0, 0};
  std::vector<int32_t> m_work;  // Y, U, V per cell; only grows
  int m_iAutoWbAllowed = 0;
  int m_iOnceWbAllowed = 0;
  uint32_t m_iWbFrameCount = 0;
  bool m_windowReported = false;  // an empty window has been logged
  std::atomic<uint32_t> m_onceWbServed{0};
};
