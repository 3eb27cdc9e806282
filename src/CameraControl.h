// The controller of one open camera; its address is the camera handle of the
// exported interface. It attaches to the device through its device handle,
// reads the camera's configuration, chooses the settings, opens the stream
// into a frame bucket of 6 buffers and initialises exposure, white balance and
// image processing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CameraExposure.h"
#include "CameraISP.h"
#include "CameraParameterBuilder.h"
#include "CameraWhiteBalance.h"
#include "DevKeepAlive.h"
#include "QuorCamObject.h"
#include "tavo_camera_sdk.h"

class CFrameBucket;
class CFrameBucketClient;
class CQuorDevice;
class QuorCameraMgr;
struct AviFile;

// TODO(display): the display surface comes with the display operations; the
// controller only owns and deletes it.
class Display {
 public:
  virtual ~Display() = default;
};

class CameraControl : public CQuorCamObject,
                      public CDevKeepAliveObj,
                      public std::enable_shared_from_this<CameraControl> {
 public:
  static constexpr int kFrameBucketBuffers = 6;
  static constexpr int kLutEntries = 4096;
  static constexpr int kIspCapabilityWords = 14;
  static constexpr int kMaxOutputLines = 4;

  explicit CameraControl(QuorCameraMgr* mgr);
  ~CameraControl() override;

  // ---- lifecycle (called by the manager) ------------------------------------
  // 0, -51 or -58 leave an open handle; any other result a controller that
  // the manager destroys.
  int CameraInit(std::shared_ptr<CQuorDevice>& dev, int paramMode, int paramTeam);
  void CameraControlInit();
  int CameraGetCameraDevParam();
  // Opens the stream and writes the recorded device settings; the caller
  // holds m_ctrlLock.
  int OpenCameraDevice(InitCameraParam_Tag* param);
  // Stops and closes the stream and resets the bucket; the caller holds
  // m_ctrlLock. Always 0.
  int CloseCameraDevice();
  // Stops and releases everything; runs once, from the destructor.
  int CameraUnInit();

  // ---- capability ------------------------------------------------------------
  int CameraGetCapability(_tSdkCameraCapbility* cap);
  int CameraGetCameraSensorParam();
  int GetResolution(int index, _tSdkImageResolution* out, _tDeviceCfg* cfg);
  int OutFormat2CapacityIndex(int mediaType, int* index);
  int DeviceConfigRelease(_tDeviceCfg* cfg);

  // ---- keep-alive --------------------------------------------------------------
  int DevKeepAliveCheck(std::list<std::shared_ptr<CQuorDevice>>& devices) override;

  // True on the camera's own acquisition thread, where closing the camera
  // would have to wait for itself.
  bool OnAcquisitionThread() const { return m_camThreadId.load() == std::this_thread::get_id(); }

  // ---- state readers (tests, neighbouring operations) ----------------------------
  bool IsInitialized() const { return m_bInitialized; }
  bool IsDevCfgValid() const { return m_bDevCfgValid; }
  const CameraParam03& Param() const { return m_cameraParam; }
  const _tSdkImageResolution& CurResolution() const { return m_curResolution; }
  const _tSdkImageResolution& DefaultResolution() const { return m_defaultResolution; }
  uint32_t InputMediaType() const { return m_inputMediaType; }
  bool EmulatesSoftTrigger() const { return m_bEmulateSoftTrigger != 0; }
  std::shared_ptr<CFrameBucket> FrameBucket() const { return m_pFrameBucket; }
  CFrameBucketClient* BucketClient() const { return m_pBucketClient; }
  const char* ParamDir() const { return m_paramDir; }

 protected:
  using CtrlLock = std::unique_lock<std::recursive_mutex>;

  // The preset-mask test: whether the camera allows preset `index`.
  bool PresetAllowed(int index) const;
  // The preset of `cfg` whose iIndex is `index`, or null.
  static const _tSdkImageResolution* FindPreset(const _tDeviceCfg& cfg, int index);
  // The record's resolution when it is usable: a custom one with a width,
  // or an allowed preset of `cfg`; null otherwise.
  const _tSdkImageResolution* RecordedResolution(const _tDeviceCfg& cfg) const;
  // Reads the sensor configuration and fits the AE gain range to it.
  void RefreshSensorCfg();
  void ChooseStartParameters(int paramMode, int paramTeam);
  void TakeCameraDefaults(int paramMode, int paramTeam);
  void ChooseSensorOutFormat();
  void ChooseStartResolution();
  void FillInitParam(InitCameraParam_Tag& p) const;
  void WriteOutputLines();
  void WriteTriggerMode();
  void CreateFrameBucket();
  void FreeBuffers();
  uint16_t* CustomLut(int channel) { return mIsp.IspCustomLut(channel); }

  // ---- members, in the controller's order ------------------------------------------
  uint32_t m_displayBufferSize = 0;
  std::unique_ptr<Display> m_pDisplay;
  std::unique_ptr<uint8_t[]> mpRGBFrame;
  uint32_t m_rgbFrameSize = 0;
  CameraExposure mExposure;
  CameraWhiteBalance mWb;
  CameraISP mIsp;
  CameraParameterBuilder mParamBuilder;
  uint8_t m_curY = 0;
  std::recursive_mutex m_ctrlLock;
  std::unique_ptr<std::thread> m_hCamThread;
  std::atomic<bool> m_bThreadExit{true};
  std::atomic<std::thread::id> m_camThreadId{std::thread::id()};
  std::unique_ptr<uint8_t[]> m_pResizeBuffer;
  int32_t m_resizeBufferSize = 0;
  std::unique_ptr<uint8_t[]> m_pDisplayBuffer;
  CameraFrameCallback m_pFrameCallback = nullptr;
  void* m_pFrameCallbackContext = nullptr;
  CameraDisplayCallback m_pDisplayCallback = nullptr;
  void* m_pDisplayCallbackContext = nullptr;
  void* m_hDisplayWindow = nullptr;
  char m_paramDir[256] = {};
  _tDeviceCfg m_devCfg{};
  _tDevInfo m_devInfo{};
  uint32_t m_ispCapability[kIspCapabilityWords] = {};
  CameraProperty_Tag m_devProperty{};
  DeviceMiscInfo_Tag m_devMiscInfo{};
  int32_t m_settingPage[3] = {0, 255, 0};
  std::mutex m_wbMutex;
  std::condition_variable m_wbCond;
  uint32_t m_inputMediaType = 0;
  CameraParam03 m_cameraParam{};
  int32_t m_grabMode = 0;
  bool m_bInitialized = false;
  bool m_bDevCfgValid = false;
  bool m_bDisplayInit = false;
  bool m_bScaleToWindow = false;
  bool m_bPlaying = false;
  _tSdkImageResolution m_curResolution{};
  _tSdkImageResolution m_defaultResolution{};
  uint32_t m_bEmulateSoftTrigger = 0;
  uint32_t m_softTriggerCount = 0;
  std::chrono::steady_clock::time_point m_lastFrameTime{};
  std::shared_ptr<CFrameBucket> m_pFrameBucket;
  CFrameBucketClient* m_pBucketClient = nullptr;
  AviFile* m_aviFile = nullptr;
  int32_t m_recordWords[2] = {0, 0};
  int32_t m_recordFrameRate = 15;
  std::unique_ptr<uint8_t[]> m_recordBuffer;
  int32_t m_intValue1 = 0;
  int32_t m_intValue3 = 0;

 private:
  // Configurations of earlier reads; their lists live until close, so that
  // capability copies handed out before a refresh stay valid.
  std::vector<_tDeviceCfg> m_retiredCfgs;
  bool m_bUnInitDone = false;
};
