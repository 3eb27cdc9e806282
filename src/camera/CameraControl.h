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
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/CameraParameterBuilder.h"
#include "camera/CameraSettingRules.h"
#include "camera/Display.h"
#include "camera/QuorCamObject.h"
#include "device/DevKeepAlive.h"
#include "isp/CameraExposure.h"
#include "isp/CameraISP.h"
#include "isp/CameraWhiteBalance.h"
#include "tavo_camera_sdk.h"

class CFrameBucket;
class CFrameBuffer;
class CFrameBucketClient;
class CQuorDevice;
class QuorCameraMgr;
struct AviFile;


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
  // The handle is being closed: waits for frames and snapshots on other
  // threads end now with -5, later ones at once, and the camera is not
  // reattached, so that the close need not wait for their time-outs.
  void BeginClose();
  bool IsClosing() const { return m_closing.load(); }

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

  // ---- frame acquisition and retrieval (CameraControlAcquire.cpp) ---------------
  int CameraPlay();
  int CameraPause();
  // Reopens the stream with the recorded settings; the caller holds
  // m_ctrlLock and has closed the stream. 0, or -1 when it cannot be opened.
  int CameraStartPlay(bool updateFrameTime);
  int CameraSetCallbackFunction(CameraFrameCallback cb, void* context,
                                CameraFrameCallback* previous);
  int CameraSetDisplayCallbackFun(CameraDisplayCallback cb, void* context,
                                  CameraDisplayCallback* previous);
  int CameraGetRawImageBuffer(void** frame, unsigned int waitMs);
  unsigned char* CameraGetImageInfo(void* frame, _stImageInfo* info);
  // Bilinear resize of 8-bit single-sample data that keeps the 2 x 2 Bayer
  // cells: every output sample mixes source samples of its own colour.
  static int InterLinearResize(const uint8_t* src, uint8_t* dst, const _stImageInfo* srcInfo,
                               int outWidth, int outHeight);
  int CameraGetFrameHead(_stImageInfo* info, int width, int height);
  int CameraGetImageTimestamp(void* frame, unsigned long long* timestamp);
  int CameraGetFrameStatistic(_FrameStatistic* statistic);
  int CameraResetTimestamp();
  int CameraReleaseFrameHandle(void* frame);
  int CameraGetOutImageBuffer(_stImageInfo* info, unsigned char* inData, unsigned char* outData);
  int CameraAECtl(CameraParam03* param, unsigned char* data, _stImageInfo* info);
  int CameraWbCtl(CameraParam03* param, unsigned char* data, _stImageInfo* info);
  int CameraISPFilterCtl(CameraParam03* param, unsigned char* data, _stImageInfo* info);
  int CameraRawDataStatistics(CameraParam03* param, unsigned char* data, _stImageInfo* info);
  int CameraISPProsess(CameraParam03* param, _stImageInfo* inInfo, unsigned char* inData,
                       _stImageInfo* outInfo, unsigned char* outData);
  unsigned char* CameraGetImageBufferEx(_stImageInfo* info, unsigned int waitMs);
  unsigned char* CameraGetImageBufferEx3(_stImageInfo* info, unsigned long long* timestamp,
                                         unsigned int waitMs);
  int CameraGetImageBufferEx1(unsigned char* outData, _stImageInfo* info, unsigned int waitMs);
  int CameraGetImageBufferEx2(unsigned char* outData, _stImageInfo* info,
                              unsigned long long* timestamp, unsigned int waitMs);
  int CameraSetImageTransferMode(int mode);
  int CameraGetImageTransferMode(int* mode);
  int CameraRequestTransferFrame();
  // A statistics window recorded in the geometry of `ref`, mapped through
  // sensor coordinates into the geometry of `cur` (64-bit arithmetic).
  static void MapReferWindow(const uint32_t window[4], const ReferWindow_Tag& ref,
                             const _tSdkImageResolution& cur, int widthMax, int heightMax,
                             unsigned int out[4]);

  // ---- display, overlay and text (CameraControlDisplay.cpp) --------------------------
  int CameraDisplayInit(void* window);
  int CameraSetDisplayMode(int mode);
  int CameraSetDisplayScaleRadio(int ratio);
  int CameraSetDisplayOffset(int x, int y);
  int CameraSetDisplaySize(int width, int height);
  int CameraSetCrossLine(int index, int x, int y, uint32_t colour, bool visible);
  int CameraGetCrossLine(int index, int* x, int* y, uint32_t* colour, bool* visible);
  int CameraImageOverlay(uint8_t* image, const _stImageInfo* info);
  int CameraDisplay(uint8_t* image, const _stImageInfo* info);
  int CameraDisplayFormatHandle(uint8_t* dst, const uint8_t* src, const _stImageInfo* info);
  int CameraDisplayOverLay(void* dc, _DisplayWindow* window);
  int CameraDrawText();
  // Bytes per pixel of an image drawn into (4 for 32-bit formats, else 3),
  // and the three colour bytes of a 0x00BBGGRR word in its order: false,
  // nothing written, for a format other than RGB or BGR order.
  static uint32_t DrawPixelBytes(uint32_t mediaType);
  static bool DrawColourBytes(uint32_t mediaType, uint32_t colour, uint8_t out[3]);
  static void RGBA32ToBGRA_MaskSet(uint8_t mask[16]);
  static void RGB24ToBGRA_MaskSet(uint8_t mask[16]);
  static void BGR24ToBGRA_MaskSet(uint8_t mask[16]);
  static void Mono8ToBGRA_MaskSet(uint8_t mask[16]);
  // The frame as 32-bit BGRA, plain or with the four-pixel shuffle: false
  // for a format that has no such conversion (nothing written).
  static bool ToBgra(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height,
                     uint32_t mediaType, bool vector);

  // ---- lost camera (CameraControlLost.cpp) -----------------------------------------
  // Milliseconds without a frame after which a camera in continuous mode
  // counts as lost, for the longer of frame and exposure time (ms).
  static int64_t AllowedSilenceMs(double longestTimeMs);

  // ---- soft trigger and snapshot to buffer (CameraControlTrigger.cpp) -------------
  int CameraSoftTrigger();
  int CameraSetResolutionForSnap(_tSdkImageResolution* rec);
  int CameraGetResolutionForSnap(_tSdkImageResolution* out);
  int CameraSnapToBuffer(void** frame, _stImageInfo* info, unsigned char** data,
                         unsigned int waitMs);

  // ---- exposure, white balance, image processing (CameraControlSettings.cpp) ----------
  int CameraSetAeState(bool on);
  int CameraGetAeState(bool* on);
  int CameraSetAnalogGain(unsigned int gain);
  int CameraGetAnalogGain(unsigned int* gain);
  int CameraSetExposureTime(double us);
  int CameraGetExposureTime(double* us);
  int CameraSetIspOutFormat(int mediaType);
  int CameraGetIspOutFormat(int* mediaType);
  int CameraSetAeTarget(unsigned short target);
  int CameraGetAeTarget(unsigned short* target);
  int CameraSetAeWindow(unsigned int x, unsigned int y, unsigned int w, unsigned int h);
  int CameraGetAeWindow(unsigned int* x, unsigned int* y, unsigned int* w, unsigned int* h);
  int CameraSetAeWinVisible(bool on);
  int CameraGetAeWinVisible(bool* on);
  int CameraSetAntiFlick(bool on);
  int CameraGetAntiFlick(bool* on);
  int CameraSetLightFrequency(int frequency);
  int CameraGetLightFrequency(int* frequency);
  int CameraGetExposureLineTime(double* us);
  int CameraSetAeExposureMode(int mode);
  int CameraGetAeExposureMode(int* mode);
  int CameraSetAeExposureRange(double min, double max);
  int CameraGetAeExposureRange(double* min, double* max);
  int CameraSetAeAnalogGainRange(int min, int max);
  int CameraGetAeAnalogGainRange(int* min, int* max);
  int CameraSetWbMode(bool autoWb);
  int CameraGetWbMode(bool* autoWb);
  int CameraSetGain(unsigned short r, unsigned short g, unsigned short b);
  int CameraGetGain(unsigned short* r, unsigned short* g, unsigned short* b);
  // Asks for one white-balance measurement and waits, at most one second,
  // until a processed frame has served it; 0 either way.
  int CameraSetOnceWB();
  int CameraSetWbWindow(unsigned int x, unsigned int y, unsigned int w, unsigned int h);
  int CameraGetWbWindow(unsigned int* x, unsigned int* y, unsigned int* w, unsigned int* h);
  int CameraSetWbWinVisible(bool on);
  int CameraGetWbWinVisible(bool* on);
  int CameraSetLutMode(int mode);
  int CameraGetLutMode(int* mode);
  int CameraSetGamma(int gamma);
  int CameraGetGamma(int* gamma);
  int CameraSetContrastLut(int contrast);
  int CameraGetContrastLut(int* contrast);
  int CameraSelectLutPreset(int preset);
  int CameraGetLutPresetSel(int* preset);
  int CameraSetCustomLut(int channel, unsigned short* lut);
  int CameraGetCustomLut(int channel, unsigned short* lut);
  int CameraGetCurrentLut(int channel, unsigned short* lut);
  int CameraSetSharpness(int value);
  int CameraGetSharpness(int* value);
  int CameraSetSaturation(int value);
  int CameraGetSaturation(int* value);
  int CameraSetContrast(int value);
  int CameraGetContrast(int* value);
  int CameraSetBayerAlgMode(int mode);
  int CameraGetBayerAlgMode(int* mode);
  int CameraSetBayerAlgThreshold(int threshold);
  int CameraSetMirror(int direction, bool on);
  int CameraGetMirror(int direction, bool* on);
  int CameraSetMonochrome(bool on);
  int CameraGetMonochrome(bool* on);
  int CameraSetBlackLevel(int level);
  int CameraGetBlackLevel(int* level);
  int CameraSetCorrectDeadPixel(bool on);
  int CameraGetCorrectDeadPixel(bool* on);
  int CameraGetIntValue(emSdkValueType type, int* value);
  int GetCameraCurY(unsigned char* y);
  int CameraGammaDisplay(int value);
  // The window transforms (CameraControlWindow.cpp): a window x, y, w, h
  // given in the geometry of `src`, carried through sensor pixels of a sensor
  // widthMax x heightMax into the geometry of `dst`, as a rectangle left,
  // top, right, bottom. The set form ends in dst's raw image; the get form
  // goes on into dst's mirrored output image and clips to it.
  static void CameraSetValidWindow(unsigned int x, unsigned int y, unsigned int w,
                                   unsigned int h, const ReferWindow_Tag& src,
                                   const ReferWindow_Tag& dst, int widthMax, int heightMax,
                                   int rect[4]);
  static void CameraGetValidWindow(unsigned int x, unsigned int y, unsigned int w,
                                   unsigned int h, const ReferWindow_Tag& src,
                                   const ReferWindow_Tag& dst, int widthMax, int heightMax,
                                   int rect[4]);
  // The geometry the stream runs with now: the resolution it was opened
  // with and the two mirror switches.
  ReferWindow_Tag CurrentReference() const;

  // ---- frame speed, resolution, sensor output and GigE stream
  // (CameraControlResolution.cpp) ---------------------------------------------------------
  // The reopening setters close the stream, record the value and reopen it;
  // they return the reopen's result.
  int CameraSetFrameSpeed(int speed);
  int CameraGetFrameSpeed(int* speed);
  int CameraGetFrame(double* frameTime);
  int CameraSetFrame(double frameTime);
  int CameraSetResolution(int index);
  int CameraGetResolution(int* index);
  // Checks and normalises `r` in place (its corrections go back to the
  // caller) and opens the stream with it.
  int CameraSetResolutionEx(_tSdkImageResolution* r);
  int CameraGetResolutionEx(int index, _tSdkImageResolution* out);
  int CameraGetCurResolution(_tSdkImageResolution* out);
  int CameraGetOutImageSize(unsigned int* width, unsigned int* height);
  int CameraSetSensorOutPixelFormat(unsigned int mediaType);
  int CameraGetSensorOutPixelFormat(unsigned int* mediaType);
  int CameraGigeSetTransPacketSize(unsigned int size);
  int CameraGigeGetTransPacketSize(unsigned int* size);
  int CameraGigeSetPacketDelayTime(unsigned int delay);
  int CameraGigeGetPacketDelayTime(unsigned int* delay);

  // ---- trigger, strobe and I/O lines (CameraControlTriggerIo.cpp) ---------------------
  // Written to the device at once and recorded; a line's strobe, state and
  // PWM values reach the device only while the line is in the matching mode.
  int CameraSetTriggerMode(int mode);
  int CameraGetTriggerMode(int* mode);
  int CameraSetTriggerFrameCount(int count);
  int CameraGetTriggerFrameCount(int* count);
  int CameraSetTriggerDelayTime(unsigned int time);
  int CameraGetTriggerDelayTime(unsigned int* time);
  int CameraSetTriggerJitterTime(int line, unsigned int time);
  int CameraGetTriggerJitterTime(int line, unsigned int* time);
  int CameraSetTriggerSignalType(int line, emExtTrigSignal type);
  int CameraGetTriggerSignalType(int line, emExtTrigSignal* type);
  int CameraSetInputIOMode(int line, emSdkInputIOMode mode);
  int CameraGetInputIOMode(int line, emSdkInputIOMode* mode);
  int CameraGetInputIOState(int line, int* state);
  int CameraSetStrobeMode(int line, emStrobeControl mode);
  int CameraGetStrobeMode(int line, emStrobeControl* mode);
  int CameraSetStrobeDelayTime(int line, unsigned int time);
  int CameraGetStrobeDelayTime(int line, unsigned int* time);
  int CameraSetStrobePolarity(int line, int polarity);
  int CameraGetStrobePolarity(int line, int* polarity);
  int CameraSetStrobePulseWidth(int line, unsigned int width);
  int CameraGetStrobePulseWidth(int line, unsigned int* width);
  int CameraSetOutputIOMode(int line, emSdkOutputIOMode mode);
  int CameraGetOutputIOMode(int line, emSdkOutputIOMode* mode);
  int CameraSetOutputIOState(int line, int state);
  int CameraGetOutputIOState(int line, int* state);
  int CameraSetOutputPWM(int line, unsigned int period, unsigned int highTime);
  int CameraGetOutputPWM(int line, int* period, int* highTime);

  // ---- snapshot files and recording (CameraControlRecord.cpp) ------------------------
  int CameraSaveImage(const char* fileName, const unsigned char* buffer, const _stImageInfo* info,
                      unsigned int fileType, unsigned char quality);
  static int ImageSaveRaw(const unsigned char* buffer, const char* path, int size);
  static int ImageSaveBmp(const unsigned char* buffer, const char* path, int width, int height,
                          unsigned int mediaType);
  static int ImageSaveJpeg(const unsigned char* buffer, const char* path, int width, int height,
                           unsigned int mediaType, unsigned char quality);
  static int ImageSavePng(const unsigned char* buffer, const char* path, int width, int height,
                          unsigned int mediaType);
  int CameraStartRecord(const char* path, int arg1, int arg2, int frameRate);
  int CameraPushOneFrame(const unsigned char* buffer, const _stImageInfo* info);
  int CameraStopRecord();

  // ---- parameter groups and files (CameraControlParameters.cpp) ----------------------
  int CameraSetParameterMode(int mode);
  int CameraGetParameterMode(int* mode);
  int CameraGetCurrentParameterGroup(int* team);
  int CameraSaveParameter(int team);
  int CameraSaveParameterToFile(const char* path);
  int CameraLoadParameter(int team);
  int CameraReadParameterFromFile(const char* path);
  int CameraGetParameter(int team, CameraParam03* out);
  int CameraSetParameter(CameraParam03* src, CameraParam03* dst);
  int CameraSetParameterMask(uint32_t mask);
  // Reopens the camera with m_cameraParam: the exposure, white-balance and
  // image-processing objects take their settings from it and the stream is
  // opened with it. The caller holds m_ctrlLock.
  // When the stream does not open, the record and the curves (when given)
  // go back to `before` as RestartOrRollBack describes.
  int ApplyParameterRecord(const CameraParam03& before, const std::vector<uint16_t>* beforeLuts);
  // Exposure, white balance and the image processor take their settings
  // from the record.
  void InitProcessingFromRecord();
  // A loaded record this camera can use: of its device kind, every setting
  // passing its check (then normalised in place). 0, -40 or -6.
  int CheckLoadedRecord(CameraParam03& rec) const;
  // Reads a record and the three curves with `read` over `rec` and checks
  // the record; the curves reach the image processor only when both pass.
  using RecordReader = std::function<int(CameraParam03*, uint16_t*, uint16_t*, uint16_t*)>;
  int LoadCheckedRecord(const RecordReader& read, CameraParam03& rec);
  int LoadCheckedGroup(int mode, int team, CameraParam03& rec);
  // Team 255: the defaults of the record and of the camera (m_ctrlLock held).
  int RestoreFactoryParameters();
  // The checks of every setting against this camera's limits.
  CameraSettingRules Rules() const { return CameraSettingRules(m_devCfg, m_devProperty); }
  // Reopens the stream with the record as it stands (the caller holds
  // m_ctrlLock and has closed the stream). When it does not open, the
  // record goes back to `before`, the settings that streamed, the stream is
  // reopened with them and the failure is returned. `reinit` also hands the
  // record to exposure, white balance and the image processor, as a loaded
  // record needs.
  int RestartOrRollBack(const CameraParam03& before, bool reinit);
  // The second half of RestartOrRollBack, after the restart gave `failure`.
  void RollBack(const CameraParam03& before, bool reinit, int failure);

  // ---- device information and on-camera data (CameraControlDeviceInfo.cpp) -----------
  int CameraWriteSN(unsigned char* sn, int level);
  int CameraReadSN(unsigned char* sn, int level);
  int CameraSaveUserData(unsigned int address, unsigned char* data, int length);
  int CameraLoadUserData(unsigned int address, unsigned char* data, int length);
  int CameraGetFriendlyName(char* out);
  int CameraSetFriendlyName(char* name);
  int CameraCheckFwUpdate(bool* needed);
  int CameraGetFirmwareVision(char* out);
  int CameraGetDeviceType(unsigned int* type);
  int CameraGetInerfaceVersion(char* out);
  int CameraGetCurDevInfo(_tDevLoadInfo* info);
  int CameraUpgrade(const char* path, CameraUpgradeProgress progress, void* context);
  int CameraSetIntValue(emSdkValueType type, int value);
  int CameraSetStringValue(const char* name, const char* value);
  int CameraGetStringValue(const char* name, const char* value);
  int CameraShowSettingPage(bool show);
  int CameraCreateSettingPageEx(void* window);
  int CameraSetActivePage(long page, int argument);
  int CameraCustomizeResolution(_tSdkImageResolution* resolution);
  int CameraCustomizeReferWin(int type, int* x, int* y, int* w, int* h);
  // The request lies inside the user-data area (nothing wraps).
  int CheckUserDataRange(unsigned int address, int length) const;
  void* m_settingPageWindow = nullptr;  // kept for the setting page; nothing reads it

 protected:
  // Finishes the open recording and releases its buffer; the caller holds
  // m_recordLock. False when the file could not be finished.
  bool FinishRecording();
  // Closes an open recording (camera close).
  void CloseRecording();
  // Guards m_aviFile, the recording words and m_recordBuffer. The recording
  // calls take no controller lock; this one keeps a push off a recording
  // that the camera's close is finishing.
  std::mutex m_recordLock;

 public:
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
  // The settings to open with: the camera's defaults, or a stored group
  // over them. True when a stored record is in use; `defaults` receives
  // the camera's defaults either way.
  bool ChooseStartParameters(int paramMode, int paramTeam, CameraParam03* defaults);
  void TakeCameraDefaults(CameraParam03& rec, int paramMode, int paramTeam) const;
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
  // The packet size the open stream took (the GigE probe may settle on a
  // smaller one than asked); 0 while no stream is open.
  std::atomic<uint32_t> m_packetSizeInEffect{0};

  // ---- acquisition (CameraControlAcquire.cpp, CameraControlLost.cpp,
  // CameraControlTrigger.cpp) -------------------------------------------------------
  void uiCamThread(uint64_t generation);
  bool CamThreadRuns(uint64_t generation) const;
  bool OnOwnCamThread() const;
  void StartCamThread();
  // Moves the acquisition thread out under `lock` and joins it without the
  // lock; on the thread itself only asks it to end.
  void StopCamThread(CtrlLock& lock);
  bool InCallbackMode();
  // Frame handles handed out and not yet released.
  void HoldFrame(const std::shared_ptr<CFrameBuffer>& frame);
  std::shared_ptr<CFrameBuffer> HeldFrame(void* frame);
  int ReleaseHeldFrame(void* frame);
  // Releases a frame and applies the emulated-trigger stop rule.
  int ReleaseFrameLocked(void* frame);
  void EmulatedTriggerStopRule();
  int ResizeCustomOutput(const uint8_t* data, unsigned int len, _stImageInfo* info,
                         uint8_t** out);
  // Within the custom output size, when one is set (m_ctrlLock held).
  bool FitsOutputSize(const _stImageInfo& info) const;
  void ApplyReferWindows();
  // CameraStartPlay after its choice of resolution: opens the stream with
  // m_curResolution as it stands.
  int OpenStreamAtCurrentResolution(bool updateFrameTime);
  // Takes a raw frame and turns it into the output image in `out`; the
  // frame is released on every path.
  int FetchAndProcess(unsigned char* out, _stImageInfo* info, unsigned long long* timestamp,
                      unsigned int waitMs, bool intoRgbFrame, unsigned char** result);
  // The no-frame rule after a bucket request gave `r` without a frame; the
  // caller holds m_ctrlLock. Always -12.
  int NoFrameRule(int r);
  // Closes and detaches the device and registers with the keep-alive
  // watcher; the caller holds m_ctrlLock and logs.
  void EnterLostState();
  void ConsumeSnapshotTrigger();
  // A new display object opened on `window` (m_ctrlLock held); null when
  // it cannot be opened.
  std::unique_ptr<Display> OpenDisplay(void* window, int width, int height);

  std::mutex m_callbackLock;  // m_pFrameCallback, its context and m_grabMode
  std::mutex m_threadJoinLock;  // one Play or Pause at a time waits for a thread
  std::atomic<uint64_t> m_camThreadGen{0};  // a thread runs while its generation is current
  std::mutex m_heldLock;
  std::vector<std::shared_ptr<CFrameBuffer>> m_heldFrames;
  std::mutex m_resizeLock;  // m_pResizeBuffer while it is resized and filled
  struct RefusedResize {
    int width = 0, height = 0;
    uint32_t mediaType = 0;
  } m_resizeRefused;  // the refused output size logged last (m_resizeLock)

 private:
  // Configurations of earlier reads; their lists live until close, so that
  // capability copies handed out before a refresh stay valid.
  std::vector<_tDeviceCfg> m_retiredCfgs;
  bool m_bUnInitDone = false;
  std::atomic<bool> m_closing{false};
};

// Routines of the interface layer that the library does not export: they
// take a camera handle and follow the rules of the exports.
unsigned char* CameraGetImageBufferEx3(void* hCamera, _stImageInfo* pInfo,
                                       unsigned long long* pTimestamp, unsigned int uWaitMs);
int CameraGetReconnectCount(void* hCamera, int* piCount);
