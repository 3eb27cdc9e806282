// The software image signal processor of one camera: settings (applied and
// pending), master curves and working lookup tables, and the frame pipelines
// that turn raw Bayer, mono and YUV frames into mono, colour or Bayer images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tavo_camera_types.h"

namespace tavo::isp {

struct MonoFrame;
struct SharpImage;
class IspBandPool;
// Sharpens an image from its input into its work buffer with sharpness s.
using SharpKernel = void (*)(const SharpImage& image, int s);

// 5 and above select the vector pipelines; the camera manager fixes 6.
constexpr int kSimdLevelVector = 5;
constexpr int kSimdLevelManager = 6;

// Where CameraISPInit takes its SIMD level from. The camera manager may
// install a source answering its own level; until then the level the manager
// fixes is used, so initialising a processor never creates the manager.
using SimdLevelSource = int (*)();
SimdLevelSource SetSimdLevelSource(SimdLevelSource source);

// True when the CPU runs SSE4.1 and SSSE3, which every vector member needs.
bool CpuHasVectorSets();
// The level the processor may use: a vector level is kept only when the CPU
// has both sets, otherwise the plain members run (level 0).
int UsableSimdLevel(int level);

// Working-table size N for a raw media type (256, 1024, 4096 or 65536).
int LutSizeForMediaType(uint32_t mediaType);

// Grow-only scratch owned by the processor: freed and reallocated when a frame
// needs more, never shrunk. New storage is zeroed.
template <typename T>
class IspScratch {
 public:
  T* Reserve(size_t count) {
    if (count > capacity_) {
      data_.reset();
      data_.reset(new T[count]());
      capacity_ = count;
    }
    return data_.get();
  }
  T* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

}  // namespace tavo::isp

// Sorts the first n values ascending in place (bidirectional bubble sort).
void Sort_MaoPao(int* values, int n);

// Gaussian weight of offset (x, y) for a window of the given radius, and the
// normalised (2 radius + 1)^2 matrix of them, row by row. Both log each weight.
double Gauss_GetWeight(int radius, int x, int y);
void Gauss_WeightMatrixAlg(int radius, double* matrix);

// The 3 x 3 same-colour window around data[pos] (neighbours `stride` apart
// vertically and two samples apart horizontally), top-left to bottom-right,
// lowering *minDiff and raising *maxDiff to the distances from the centre.
void GetPiexl3X3(unsigned char* data, int pos, int unused, int stride, int* out9, int* minDiff, int* maxDiff);
// |a . b| of two nine-element windows, in 32-bit arithmetic.
int PiexlGrads(int* a, int* b);

// LUT curve length and depth: 4096 entries of 12-bit values.
constexpr int kIspCurveLen = 4096;
constexpr int kIspCurveMax = 4095;

// Settings of the processor, kept twice: applied (what frames use) and
// pending (what setters write).
struct _tIspSettings {
  int32_t bInited;
  uint8_t iLutMode;  // LUT_MODE_*
  int32_t iGamma;        // x100, 100 = linear
  int32_t iContrastLut;  // x100, 100 = none
  int32_t iLutPreset;    // 0..3
  int32_t iSharpness;    // 0 = off
  int32_t iSaturation;   // 128 = neutral
  int32_t iContrast;     // 50 = neutral
  uint32_t uIspOutFormat;
  int32_t bMirrorH;
  int32_t bMirrorV;
  int32_t bMonochrome;
  int32_t iBlackLevel;
  int32_t iBayerAlgMode;
  int32_t iBayerAlgThreshold;
  int32_t iChannels;  // 4 colour camera, 3 mono camera
  int32_t bDeadPixel;
  uint16_t uPendingCmd;  // pending copy only: the last setter that wrote it
};

// Pending-command numbers: which setter wrote last (every non-zero value is
// applied alike).
enum IspPendingCmd : uint16_t {
  ISP_CMD_NONE = 0,
  ISP_CMD_LUT_MODE = 1,
  ISP_CMD_LUT_CURVE = 2,
  ISP_CMD_SHARPNESS = 3,
  ISP_CMD_CONTRAST = 4,
  ISP_CMD_SATURATION = 5,
  ISP_CMD_OUT_FORMAT = 6,
  ISP_CMD_MIRROR = 7,
  ISP_CMD_MONOCHROME = 8,
  ISP_CMD_BLACK_LEVEL = 9,
  ISP_CMD_BAYER_ALG = 10,
  ISP_CMD_DEAD_PIXEL = 11,
};

class CameraISP {
 public:
  CameraISP();
  virtual ~CameraISP();
  CameraISP(const CameraISP&) = delete;
  CameraISP& operator=(const CameraISP&) = delete;

  // ---- settings and lookup tables -------------------------------------
  int CameraISPInit(_tDevLoadMode* settings, int monoCamera, int bayerAlgMode, unsigned mediaType);
  int IspSetAvgRGB(uint8_t r, uint8_t g1, uint8_t g2, uint8_t b);
  int ISPCtlCmdHandle();  // caller holds m_mutex

  int ISP_CameraSetLutMode(int mode);
  int ISP_CameraGetLutMode(int* mode);
  int ISP_CameraSetGamma(int gamma);
  int ISP_CameraGetGamma(int* gamma);
  int CameraSetContrastLut(int contrast);
  int ISP_CameraSelectLutPreset(int index);
  int ISP_CameraGetLutPresetSel(int* index);
  int ISP_CameraSetCustomLut(int channel, uint16_t* curve);
  int ISP_CameraGetCustomLut(int channel, uint16_t* out);
  int ISP_CameraGetCurrentLut(int channel, uint16_t* out);
  int ISP_CameraGammaDisplay(int value);
  int ISP_CameraSetSharpness(int value);
  int ISP_CameraGetSharpness(int* value);
  int ISP_CameraSetSaturation(int value);
  int ISP_CameraGetSaturation(int* value);
  int ISP_CameraSetContrast(int value);
  int ISP_CameraGetContrast(int* value);
  int ISP_CameraSetIspOutFormat(unsigned mediaType);
  int ISP_CameraGetIspOutFormat(int* mediaType);
  int CameraSetMirror(int direction, int enable);
  int CameraSetMonochrome(int enable);
  int CameraSetBlackLevel(int level);
  int CameraSetBayerAlgMode(int mode);
  int CameraSetBayerAlgThreshold(int threshold);
  int CameraSetCorrectDeadPixel(bool enable);

  // Curve routines no frame path calls.
  int GammaCreateLut(uint16_t* table, int gamma, int contrast);
  int GammaDynamicCreateLut(uint16_t* table, int x1, int x2, double p1, double p2, double p3,
                            double y1, double y2);
  int CreateGammatab(const char* path, const uint16_t* table, int index, int count);
  int CreateCustermerGamma(const char* path, const uint16_t* table);

  // ---- frame pipeline --------------------------------------------------
  int ISPProcess(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData,
                 unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                        unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                         unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR8_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                            unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR12_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                             unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);

  // Raw Bayer output: the mosaic corrected cell by cell, same layout.
  int ISPProcess_BAYGR8_to_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                  unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR8_to_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                   unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR12_to_BAYGR12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                    unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISPProcess_BAYGR12_to_BAYGR8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out,
                                   unsigned char* outData, unsigned gainR, unsigned gainG, unsigned gainB);

  // Mono and YUV 4:2:2 input.
  int ISPProcess_Mono8(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);
  int ISPProcess_Mono12(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);
  int ISPProcess_Mono8_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);
  int ISPProcess_Mono12_SSE(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);
  int ISPProcess_YUV422_8bit(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);

  // In-place impulse-noise filter of an 8-bit raw frame; mode 0 also smooths.
  int ISP_FilterProcess(unsigned char* data, _stImageInfo* info, int mode);

  // In-place unsharp masking of 8-bit images with the applied sharpness: raw
  // Bayer and mono frames (uBytes = width x height) and packed output images
  // (bytes per pixel from the output format). No frame path calls them.
  int IspSharpProcess(unsigned char* data, _stImageInfo* info);
  int IspSharpProcessMono(unsigned char* data, _stImageInfo* info);
  int IspSharpProcess_SSE(unsigned char* data, _stImageInfo* info);
  int IspSharpProcessMono_SSE(unsigned char* data, _stImageInfo* info);
  int IspSharpProcess1(unsigned char* data, _stImageInfo* info);
  int IspSharpProcess_RGB1(unsigned char* data, _stImageInfo* info);
  int IspSharpProcess_RGB(unsigned char* data, _stImageInfo* info);

  // Mono output: the 8-bit frame of a mono camera copied to one byte a pixel
  // with contrast and mirroring (-1 for a colour camera), plain and vector,
  // and the member choosing between them. One packed 24-bit pixel.
  int IspBayerToYUVProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  int IspMono_Out(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  int IspMono_Out_SSE(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  int RgbFormatOut24(unsigned char* buf, int r, int g, int b, int gray, int colourFlag, int outFormatId, int offset);

  // Border kernels of the plain path.
  void IspBayerGRToOutFormatDoubleLine_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                             int bytesPerPixel, int outFormatId, int colourFlag);
  void IspBayerToBayer2X2_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                int bytesPerPixel, int outFormatId, int colourFlag);
  int IspGetOutFormat(int& bytesPerPixel, int& outFormatId, _stImageInfo* in, _stImageInfo* out);
  void IspBayerMonoToOutFormatOneLine_Src16(short* src, unsigned char* dst, int width, int unused,
                                            int bytesPerPixel, int outFormatId);

  // Border kernels of the vector path.
  void IspBayerToBayerDoubleLine_SSE_Src16(short* src, unsigned char* dst, int width, int dstStride,
                                           int bytesPerPixel, int outFormatId, int colourFlag);
  void IspBayerToBayer2X2_SSE_Src16(short* src, unsigned char* dst, int row, int width,
                                    int bytesPerPixel, int outFormatId, int colourFlag);
  // Their forms on an 8-bit Bayer frame (rows `width` bytes apart).
  void IspBayerToBayerDoubleLine(unsigned char* src, unsigned char* dst, int width, int dstStride,
                                 int bytesPerPixel, int outFormatId, int colourFlag);
  void IspBayerToBayer2X2(unsigned char* src, unsigned char* dst, int row, int width, int bytesPerPixel,
                          int outFormatId, int colourFlag);

  // The three custom master curves (red, green, blue), which the controller
  // allocates and fills and the parameter files read and write.
  // IspCreateCustomLuts allocates those still missing, filled with the
  // identity; IspCustomLut gives one (null before it exists, or for a
  // channel outside 0..2).
  void IspCreateCustomLuts();
  uint16_t* IspCustomLut(int channel);

  // ---- internal hooks (tests, benchmarks) ----------------------------
  // Forces the SIMD level (still limited by the CPU) and reselects the
  // pipelines; returns the level now in force.
  int IspForceSimdLevel(int level);
  int IspSimdLevel() const { return m_iSimdLevel; }
  // Forces the number of bands of rows (one thread each) a vector Bayer
  // frame is split into; 0 lets the processor choose from the frame size
  // and the CPUs the process may run on.
  void IspForceBandThreads(int threads);
  int IspLutSize() const { return m_iLutSize; }
  const uint16_t* IspWorkingLut(int channel) const;
  _tIspSettings IspAppliedSettings() const;
  _tIspSettings IspPendingSettings() const;

 private:
  using Pipeline = int (CameraISP::*)(_stImageInfo*, unsigned char*, _stImageInfo*, unsigned char*,
                                      unsigned, unsigned, unsigned);
  enum InputKind { kInBayGR8, kInBayGR12, kInMono8, kInMono12, kInYuv422, kInputKinds };
  struct PipelineEntry {
    Pipeline run = nullptr;
    int lutSize = 0;  // working-table size the member indexes with
  };

  struct PlainFrame;
  struct VectorFrame;

  template <int (CameraISP::*Member)(_stImageInfo*, unsigned char*, _stImageInfo*, unsigned char*)>
  int WithoutGains(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData, unsigned,
                   unsigned, unsigned) {
    return (this->*Member)(in, inData, out, outData);
  }

  static int InputKindOf(uint32_t mediaType);
  // Grows the line ring (and the sharpened ring when sharpening) for a frame
  // of this width; defined in baseline code for the vector units too.
  int16_t* ReserveRings(int width, bool sharpen, int16_t** sharp);
  void SelectPipelines();
  void DynamicCurve(uint16_t* table, int gamma, int contrast) const;
  void CreatePresetLut();
  void BuildWorkingTable(int channel, const uint16_t* master);
  void RebuildWorkingTables();
  void ResizeWorkingTables(int lutSize);
  void AllocateTables();
  void ApplyLutSettings();

  // Plain path.
  template <typename Sample>
  int PlainBayerFrame(_stImageInfo* in, Sample* data, _stImageInfo* out, unsigned char* outData,
                      unsigned gainR, unsigned gainG, unsigned gainB);
  int SetupPlainFrame(PlainFrame& f, _stImageInfo* in, _stImageInfo* out, int bytesPerSample,
                      unsigned gainR, unsigned gainG, unsigned gainB);
  template <typename Sample>
  void PlainPreparePair(const PlainFrame& f, Sample* data, int pair, int16_t* slot);
  void PlainSharpenPair(const PlainFrame& f, const int16_t* above, const int16_t* pair,
                        const int16_t* below, int16_t* outPair);
  void PlainInnerPair(const PlainFrame& f, const int16_t* above, const int16_t* pair,
                      const int16_t* below, unsigned char* dst);
  template <int Layout>
  void PlainInnerRow(const PlainFrame& f, const int16_t* above, const int16_t* pair,
                     const int16_t* below, unsigned char* dst);

  // Raw Bayer output (CameraISPBayerOut.cpp).
  template <typename In, typename Out>
  int BayerToBayer(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData,
                   unsigned gainR, unsigned gainG, unsigned gainB);

  // Mono members (CameraISPMono.cpp, CameraISPMono_sse.cpp).
  int SetupMonoFrame(tavo::isp::MonoFrame& f, _stImageInfo* in, _stImageInfo* out, bool twelve, bool vector);
  template <typename Sample>
  int PlainMonoFrame(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);
  template <typename Sample>
  int VectorMonoFrame(_stImageInfo* in, unsigned char* inData, _stImageInfo* out, unsigned char* outData);

  // Sharpening (CameraISPSharpen.cpp): checks the image of n bytes a pixel,
  // runs the kernel from the input into the work buffer and copies it back.
  int SharpInPlace(unsigned char* data, _stImageInfo* info, int n, tavo::isp::SharpKernel kernel);
  // Mono output (CameraISPMonoOut.cpp): the camera and frame checks; sets
  // iChannels. 1 when there is nothing to write.
  int CheckMonoOut(const unsigned char* src, const unsigned char* dst, const _stImageInfo* info);

  // Vector border kernels over 16-bit line pairs or 8-bit frames
  // (CameraISPBorder_sse.cpp).
  template <typename Sample>
  void BorderDoubleLine(const Sample* src, unsigned char* dst, int width, int dstStride, int bytesPerPixel,
                        int outFormatId, int colourFlag);
  void BorderCell(const int16_t* src, unsigned char* dst, int row, int width, int bytesPerPixel, int outFormatId,
                  int colourFlag);

  // Vector path (CameraISPBayer_sse.cpp).
  template <typename Sample>
  int VectorBayerFrame(_stImageInfo* in, Sample* data, _stImageInfo* out, unsigned char* outData,
                       unsigned gainR, unsigned gainG, unsigned gainB);
  int SetupVectorFrame(VectorFrame& f, _stImageInfo* in, _stImageInfo* out, int bytesPerSample,
                       unsigned gainR, unsigned gainG, unsigned gainB);
  template <typename Sample>
  void VectorPreparePair(const VectorFrame& f, Sample* data, int pair, int16_t* slot);
  void VectorSharpenPair(const VectorFrame& f, const int16_t* above, const int16_t* pair,
                         const int16_t* below, int16_t* outPair);
  void VectorInnerPair(const VectorFrame& f, const int16_t* above, const int16_t* pair,
                       const int16_t* below, unsigned char* dst);
  // Bands of rows: how many a frame is split into (1 when dead-pixel
  // correction rewrites the frame as it goes), and running them on the
  // processor's workers (CameraISP.cpp, baseline code).
  int VectorBandCount(int width, int height, bool deadPixel) const;
  void RunBands(int bands, void (*task)(void*, int), void* context);
  template <typename Sample>
  struct VectorBandJob;
  template <typename Sample>
  static void RunVectorBand(void* job, int band);

  std::unique_ptr<uint16_t[]> m_pLutCustom[3];
  std::unique_ptr<uint16_t[]> m_pLutDynamic;
  std::unique_ptr<uint16_t[]> m_pLutPreset[4];
  std::unique_ptr<uint16_t[]> m_pLutCurrent;
  _tIspSettings m_sCurrent{};
  _tIspSettings m_sPending{};
  int32_t m_iColorMatrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  int32_t m_bMonoCamera = 0;
  mutable std::recursive_mutex m_mutex;
  int32_t m_iSimdLevel = 0;
  int32_t m_iAvgR = 0, m_iAvgG = 0, m_iAvgG1 = 0, m_iAvgG2 = 0, m_iAvgB = 0;
  tavo::isp::IspScratch<int16_t> m_pLineRing;
  tavo::isp::IspScratch<int16_t> m_pSharpBuf;
  tavo::isp::IspScratch<uint8_t> m_pFrameBuf;
  int32_t m_iLutSize = 0;
  bool m_bCustomCurveChanged = false;  // a custom curve was set since the last frame
  std::unique_ptr<uint16_t[]> m_pLutWork[3];
  int32_t m_iGammaDisplay = 0;
  PipelineEntry m_pipelines[kInputKinds];

  // ---- ratio demosaic and single-pass path (no frame path calls them) ----
 public:
  // Edge-directed ratio demosaic of an 8-bit Bayer GR frame to mono or
  // colour output; the entry points choose plain or vector by SIMD level.
  int ISPRGBProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  int IspBayerToRGBProcess(unsigned char* src, unsigned char* dst, _stImageInfo* info, int mode);
  int IspBayerToRGB_InterpolationRadio_Skip_Ex(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  int IspBayerToRGB_InterpolationRadio_Skip_Ex_SSE(unsigned char* src, unsigned char* dst, _stImageInfo* info);
  // The 8-bit raw frame corrected in place in one pass, then sharpened.
  int ISPProcess_old(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG, unsigned gainB);
  int GammaProcess(unsigned char* data, _stImageInfo* info);
  int ISP_SCSProcess(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG, unsigned gainB);
  int ISP_SCSProcess_SSE(unsigned char* data, _stImageInfo* info, unsigned gainR, unsigned gainG, unsigned gainB);
  int GammaDynamicCreateLutNew(int x, double gamma, double contrast, int maximum);

 private:
  struct RatioFrame;
  struct ScsFrame;
  // Checks the frame and settings of the ratio demosaic; 1 when there is
  // nothing to write.
  int SetupRatioFrame(RatioFrame& f, const unsigned char* src, const unsigned char* dst, const _stImageInfo* info);
  int SetupScsFrame(ScsFrame& f, const unsigned char* data, const _stImageInfo* info, unsigned gainR,
                    unsigned gainG, unsigned gainB);
  tavo::isp::IspScratch<int32_t> m_pRowBuf;
  tavo::isp::IspScratch<int16_t> m_pSimdBuf;  // four rows of `width` entries
  tavo::isp::IspScratch<uint8_t> m_pScsBuf;   // line buffers A and B

  int32_t m_iForcedBands = 0;
  // Last, so its workers are joined before anything they use goes.
  std::unique_ptr<tavo::isp::IspBandPool> m_pBandPool;
};
