/*
 * Fills camera settings records with defaults and moves them, together with three lookup tables,
 * to and from binary files. Saving or loading by directory first builds a path from the device's
 * names, then uses the same writer and reader as the calls that take a path. The writer produces
 * the current layout: the raw record, then the R, G and B tables. The reader also accepts two
 * older layouts, converts them on top of defaults, and corrects or refuses bad values before it
 * touches the caller's memory. Records are copied as raw bytes, so the memory layout of
 * CameraParam03 is the file format.
 */
#include "camera/CameraParameterBuilder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/CameraSettingRules.h"
#include "platform/Log.h"
#include "tavo_camera_status.h"

namespace {

constexpr uint32_t kDefaultJitterTime = 50000;
constexpr uint32_t kDefaultStrobePulseWidth = 1000;
// Serves both as the default and as the upper limit that Normalise applies.
constexpr uint32_t kDefaultGigePacketSize = 9000;

// Lines differ only in the mode passed in. Every setting is written, including those the mode does
// not use, so nothing stale is left for a later change of mode.
void RestoreOutputLine(_tOutputLine& line, uint8_t mode) {
  line.bOutputIOMode = mode;
  line.bOutputIOState = 0;
  line.uStrobeMode = 0;
  line.uStrobeDelayTime = 0;
  line.uStrobePolarity = 1;
  line.uStrobePulseWidth = kDefaultStrobePulseWidth;
  line.uPwmHighTime = 0;
  line.uPwmPeriod = 0;
}

constexpr uint32_t kVersion2 = 2;
constexpr uint32_t kPacketSizeMin = 1500;
constexpr uint32_t kPacketDelayMax = 1000;
constexpr int kDefaultLutPercent = 100;
constexpr size_t kLegacyTextOffset = 1560;
constexpr char kLegacyText[] = "QuorCamera Better And Better!";
constexpr size_t kLegacyDeviceClassOffset = 1624;
// The legacy tables do not follow the record directly; kLegacySkip bytes lie between them.
// ReadParameterFile uses this total as its read limit.
constexpr size_t kLegacyFileSize = CameraParameterBuilder::kLegacyRecordSize +
                                   CameraParameterBuilder::kLegacySkip +
                                   CameraParameterBuilder::kLutBytes;
// Record bytes the version-2 layout shares with version 3, and where it
// keeps the two trigger words.
constexpr size_t kV2SharedBytes = 804;
// The two words are not adjacent: the count fills bytes 804 to 807, bytes 808 to 811 are not read,
// and the delay starts at 812.
constexpr size_t kV2TriggerCountOffset = 804;
constexpr size_t kV2TriggerDelayOffset = 812;

// Copied rather than read through a cast pointer, so p needs no alignment. The bytes are taken in
// the machine's own order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One piece of a legacy record copied into the new record.
struct LegacyCopy {
  // The offset in the new record, the offset in the file, and the length in bytes.
  size_t to, from, size;
};
// The last entry, for example, takes file bytes 56 to 295 to the start of sLoadMode. The offsetof
// targets follow a change of CameraParam03, but the literal 12 and the sizes do not and must be
// checked by hand.
constexpr LegacyCopy kLegacyMap[] = {
    {12, 40, 16},                                                // statistics and Bayer words
    {offsetof(CameraParam03, sCustomResolution), 412, 92},
    {offsetof(CameraParam03, sSnapResolution), 940, 92},
    {offsetof(CameraParam03, bAeWinVisible), 300, 1},
    {offsetof(CameraParam03, sAeRefer), 648, 100},
    {offsetof(CameraParam03, bWbWinVisible), 304, 1},
    {offsetof(CameraParam03, sWbRefer), 748, 100},
    {offsetof(CameraParam03, sCrossLine), 504, 144},
    {offsetof(CameraParam03, sLoadMode), 56, 240},
};

// Does no bounds check; the caller must have made sure that the file holds kRecordSizeV2 bytes.
// The packet, transfer and start words are set to defaults instead of being read.
void ApplyV2(const uint8_t* file, CameraParam03& rec) {
  std::memcpy(&rec, file, kV2SharedBytes);
  rec.uTriggerFrameCount = ReadU32(file + kV2TriggerCountOffset);
  rec.uTriggerDelayTime = ReadU32(file + kV2TriggerDelayOffset);
  rec.uGigePacketSize = kDefaultGigePacketSize;
  rec.iTransferMode = 0;
  rec.uGigePacketDelay = 0;
  rec.iStartValue = -1;
}

bool ApplyLegacy(const uint8_t* file, CameraParam03& rec) {
  // The layout is recognised by this text, as it lacks the magic word. The size counts the
  // terminating zero, so 30 bytes must match.
  if (std::memcmp(file + kLegacyTextOffset, kLegacyText, sizeof kLegacyText) != 0) return false;
  rec.uMagic = TAVO_PARAM_MAGIC;
  rec.uVersion = TAVO_PARAM_VERSION;
  rec.uDeviceClass = ReadU32(file + kLegacyDeviceClassOffset);
  auto* bytes = reinterpret_cast<uint8_t*>(&rec);
  for (const LegacyCopy& c : kLegacyMap) std::memcpy(bytes + c.to, file + c.from, c.size);
  _tDevLoadMode& mode = rec.sLoadMode;
  // Must come after the copy loop, which writes into sLoadMode as well.
  mode.iLutMode = LUT_MODE_DYNAMIC;
  mode.iGamma = kDefaultLutPercent;
  mode.iContrastLut = kDefaultLutPercent;
  mode.iLutPreset = 0;
  mode.bDeadPixel = 1;
  mode.bWdrState = 0;
  rec.uTriggerFrameCount = 1;
  rec.uTriggerDelayTime = 0;
  // Only the first input and output line are set here; the others keep what CameraRestoreParameter
  // put into the record beforehand.
  rec.sInputLine[0].bInputIOMode = INPUT_IO_MODE_TRIGGER;
  rec.sInputLine[0].uTriggerSignalType = 0;
  rec.sInputLine[0].uTriggerJitterTime = kDefaultJitterTime;
  rec.sOutputLine[0].uStrobeMode = 0;
  rec.sOutputLine[0].uStrobeDelayTime = 0;
  rec.sOutputLine[0].uStrobePolarity = 1;
  rec.sOutputLine[0].uStrobePulseWidth = kDefaultStrobePulseWidth;
  rec.uGigePacketSize = kDefaultGigePacketSize;
  rec.iTransferMode = 0;
  rec.uGigePacketDelay = 0;
  rec.iStartValue = -1;
  return true;
}

// Files of the older layouts may predate the light frequency: it becomes
// 50 Hz. A version-3 file is written from settings its setter checked, so
// a value outside 1..2 there is left for the camera's check to refuse.
void NormaliseOlderLayout(CameraParam03& rec) {
  _tIspAe& ae = rec.sLoadMode.sIspAe;
  // 1 and 2 are kept; 0 or 3, for example, becomes 1.
  if (ae.iLightFrequency < 1 || ae.iLightFrequency > 2) ae.iLightFrequency = 1;
}

// Applied to all three layouts. It corrects values that have an obvious substitute, while
// ModesInRange afterwards refuses the file for those that have none.
void Normalise(CameraParam03& rec) {
  _tDevLoadMode& mode = rec.sLoadMode;
  // The two flags fall in opposite directions: an out-of-range dead pixel flag becomes on, an
  // out-of-range WDR flag becomes off.
  if (mode.bDeadPixel > 1) mode.bDeadPixel = 1;
  if (mode.bWdrState > 1) mode.bWdrState = 0;
  // A size that is not a multiple of 4 drops to the minimum, not to the nearest multiple: 1400 and
  // 8998 both become 1500, while 9004 becomes 9000.
  if (rec.uGigePacketSize < kPacketSizeMin || rec.uGigePacketSize % 4 != 0)
    rec.uGigePacketSize = kPacketSizeMin;
  else if (rec.uGigePacketSize > kDefaultGigePacketSize)
    rec.uGigePacketSize = kDefaultGigePacketSize;
  if (rec.uGigePacketDelay > kPacketDelayMax) rec.uGigePacketDelay = kPacketDelayMax;
  if (rec.iStartValue == 0) rec.iStartValue = -1;
  // Whatever transfer mode the file holds is replaced by 0.
  rec.iTransferMode = 0;
}

// Words that select a mode: a value outside its list would reach the
// exposure, trigger and lookup code unchecked.
bool ModesInRange(const CameraParam03& rec) {
  const _tDevLoadMode& mode = rec.sLoadMode;
  return CameraSettingRules::AeStatMode(rec.uAeStatMode) &&
         CameraSettingRules::LutMode(mode.iLutMode) &&
         CameraSettingRules::TriggerModeKnown(mode.iTriggerMode);
}

// The whole file, or false when it cannot be opened. Reads at most `limit`
// bytes: no file is longer than the legacy layout needs.
bool ReadWholeFile(const char* path, size_t limit, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out.resize(limit);
  // A read error is not told apart from a short file: the buffer shrinks to the bytes received,
  // and the size checks in ReadParameterFile decide.
  const size_t n = std::fread(out.data(), 1, limit, f);
  std::fclose(f);
  out.resize(n);
  return true;
}

bool WriteAll(std::FILE* f, const void* data, size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

}  // namespace

int CameraParameterBuilder::CameraParameterInit(int mode) {
  m_paramMode = mode;
  return CAMERA_STATUS_SUCCESS;
}

// Not a full reset: fields not named here keep the caller's values, so the record must already
// hold meaningful ones. ReadParameterFile relies on this when it lays an older file over a copy of
// the caller's record.
int CameraParameterBuilder::CameraRestoreParameter(CameraParam03* param) {
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  param->uMagic = TAVO_PARAM_MAGIC;
  param->uVersion = TAVO_PARAM_VERSION;
  _tDevLoadMode& mode = param->sLoadMode;
  // A valid choice of light frequency survives the restore; only a value outside 1..2 is replaced.
  if (mode.sIspAe.iLightFrequency < 1 || mode.sIspAe.iLightFrequency > 2)
    mode.sIspAe.iLightFrequency = 1;
  mode.bDeadPixel = 1;
  mode.bWdrState = 0;
  param->uTriggerFrameCount = 1;
  param->uTriggerDelayTime = 0;
  param->sInputLine[0].bInputIOMode = INPUT_IO_MODE_TRIGGER;
  param->sInputLine[0].uTriggerSignalType = 1;
  param->sInputLine[0].uTriggerJitterTime = kDefaultJitterTime;
  param->sInputLine[1].bInputIOMode = INPUT_IO_MODE_GENERAL;
  param->sInputLine[1].uTriggerSignalType = 1;
  param->sInputLine[1].uTriggerJitterTime = kDefaultJitterTime;
  RestoreOutputLine(param->sOutputLine[0], OUTPUT_IO_MODE_STROBE);
  // The first output line starts as a strobe output, the other three as general outputs.
  for (int i = 1; i < 4; ++i) RestoreOutputLine(param->sOutputLine[i], OUTPUT_IO_MODE_GENERAL);
  param->uGigePacketSize = kDefaultGigePacketSize;
  param->iTransferMode = 0;
  param->uGigePacketDelay = 0;
  param->iStartValue = -1;
  return CAMERA_STATUS_SUCCESS;
}

// Modes other than by name and by serial number use the product name. With directory /cfg, name
// A/B and team B the result is /cfg/A_B_Cfg_B.bin.
int CameraParameterBuilder::CameraBuildParameterFilePath(char* path, size_t size, const char* dir,
                                                         int mode, int team,
                                                         const _tDevInfo* info) {
  if (!path || size == 0 || !dir || !info) return CAMERA_STATUS_PARAMETER_INVALID;
  const char* field = info->acDevProductName;
  // The array size goes along with the field because the text may fill the array without a
  // terminating zero.
  size_t fieldSize = sizeof info->acDevProductName;
  if (mode == PARAM_MODE_BY_NAME) {
    field = info->acDevFriendlyName;
    fieldSize = sizeof info->acDevFriendlyName;
  } else if (mode == PARAM_MODE_BY_SN) {
    field = info->acDevSn;
    fieldSize = sizeof info->acDevSn;
  }
  // Names come from the camera and from applications: no separator and no
  // leading dot, so the file stays inside the directory.
  std::string name(field, strnlen(field, fieldSize));
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  // Replacing the first character is enough: a name of two dots becomes "_.", which no longer
  // means the parent directory.
  if (!name.empty() && name[0] == '.') name[0] = '_';

  // Team A and any unknown team share this suffix, and so the same file.
  const char* suffix = "_A";
  switch (team) {
    case PARAMETER_TEAM_B: suffix = "_B"; break;
    case PARAMETER_TEAM_C: suffix = "_C"; break;
    case PARAMETER_TEAM_D: suffix = "_D"; break;
    case PARAMETER_TEAM_SAVE: suffix = "_SAVE"; break;
    default: break;
  }
  const int n = std::snprintf(path, size, "%s/%s_Cfg%s.bin", dir, name.c_str(), suffix);
  // snprintf returns the length it needed without the terminating zero, so a value equal to size
  // already means the path was cut. It is then emptied, so that a shortened path cannot name
  // another file.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    path[0] = '\0';
    TLOG_Q("parameter file path too long\n");
    return CAMERA_STATUS_PARAMETER_INVALID;
  }
  return CAMERA_STATUS_SUCCESS;
}

int CameraParameterBuilder::WriteParameterFile(const char* path, CameraParam03* param,
                                               const uint16_t* lutR, const uint16_t* lutG,
                                               const uint16_t* lutB) {
  if (!path || !param || !lutR || !lutG || !lutB) return CAMERA_STATUS_PARAMETER_INVALID;
  // Written beside the file and renamed over it, so a failed write never
  // leaves a half file in place of a good one.
  const std::string temp = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    TLOG_Q("CreateCfgFile err:%s\n", path);
    return CAMERA_STATUS_FAILED;
  }
  // Stamped into the caller's own record, which is why param is not const. The reader recognises
  // the layout by these two words.
  param->uMagic = TAVO_PARAM_MAGIC;
  param->uVersion = TAVO_PARAM_VERSION;
  const size_t lutBytes = kLutEntries * sizeof(uint16_t);
  bool ok = WriteAll(f, param, kRecordSize) && WriteAll(f, lutR, lutBytes) &&
            WriteAll(f, lutG, lutBytes) && WriteAll(f, lutB, lutBytes);
  // The call stands left of the && so that it runs even after a failed write. Buffered data may
  // reach the disk only in the flush or the close, so both results count.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path) == 0) return CAMERA_STATUS_SUCCESS;
  // Reached when a write or the rename failed; the earlier file at path is still in place.
  std::remove(temp.c_str());
  TLOG_Q("WriteCfgFile err:%s\n", path);
  return CAMERA_STATUS_FILE_IO_FAILED;
}

int CameraParameterBuilder::ReadParameterFile(const char* path, CameraParam03* param,
                                              uint16_t* lutR, uint16_t* lutG, uint16_t* lutB) {
  if (!param) return CAMERA_STATUS_FAILED;
  if (!path || !lutR || !lutG || !lutB) return CAMERA_STATUS_PARAMETER_INVALID;
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, kLegacyFileSize, file)) {
    TLOG_Q("GetCfgFile err:%s\n", path);
    return CAMERA_STATUS_FILE_IO_FAILED;
  }
  // Built in a copy: the caller's record keeps every byte the file does not
  // set, and changes only when the whole file is good.
  CameraParam03 rec = *param;
  // Defaults go in first because the older layouts do not set every field.
  CameraRestoreParameter(&rec);
  size_t lutOffset = 0;
  // The magic and version words take the first 8 bytes, so a shorter file cannot be identified.
  bool ok = file.size() >= 8;
  if (ok && ReadU32(file.data()) == TAVO_PARAM_MAGIC) {
    const uint32_t version = ReadU32(file.data() + 4);
    if (version == TAVO_PARAM_VERSION && file.size() >= kRecordSize) {
      // The whole record comes from the file here, so none of the defaults set above remain.
      std::memcpy(&rec, file.data(), kRecordSize);
      lutOffset = kRecordSize;
    } else if (version == kVersion2 && file.size() >= kRecordSizeV2) {
      ApplyV2(file.data(), rec);
      NormaliseOlderLayout(rec);
      lutOffset = kRecordSizeV2;
    } else {
      ok = false;
    }
  } else if (ok) {
    // Without the magic word only the legacy layout is possible. The size is tested first because
    // ApplyLegacy reads at fixed offsets without checking.
    ok = file.size() >= kLegacyRecordSize && ApplyLegacy(file.data(), rec);
    if (ok) NormaliseOlderLayout(rec);
    lutOffset = kLegacyRecordSize + kLegacySkip;
  }
  // The tables must be complete as well, otherwise the copies at the end would read past the
  // buffer.
  ok = ok && file.size() >= lutOffset + kLutBytes;
  if (ok) {
    // Corrections come before the mode check, and both work on the copy, so a refused file leaves
    // the caller's record and tables unchanged.
    Normalise(rec);
    ok = ModesInRange(rec);
  }
  if (!ok) {
    TLOG_Q("parameter file refused:%s\n", path);
    return CAMERA_STATUS_FAILED;
  }
  *param = rec;
  const size_t lutBytes = kLutEntries * sizeof(uint16_t);
  // The order R, G, B and the equal lengths must match WriteParameterFile.
  std::memcpy(lutR, file.data() + lutOffset, lutBytes);
  std::memcpy(lutG, file.data() + lutOffset + lutBytes, lutBytes);
  std::memcpy(lutB, file.data() + lutOffset + 2 * lutBytes, lutBytes);
  return CAMERA_STATUS_SUCCESS;
}

int CameraParameterBuilder::CameraSaveParameter(const char* dir, CameraParam03* param, int mode,
                                                int team, const _tDevInfo* info,
                                                const uint16_t* lutR, const uint16_t* lutG,
                                                const uint16_t* lutB) {
  // A path that does not fit this buffer is refused by the path builder before any file is opened.
  char path[kMaxPath];
  const int r = CameraBuildParameterFilePath(path, sizeof path, dir, mode, team, info);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  return WriteParameterFile(path, param, lutR, lutG, lutB);
}

int CameraParameterBuilder::CameraLoadParameter(int mode, int team, const _tDevInfo* info,
                                                const char* dir, CameraParam03* param,
                                                uint16_t* lutR, uint16_t* lutG, uint16_t* lutB) {
  // A null record gives CAMERA_STATUS_FAILED here, as in ReadParameterFile, but
  // CAMERA_STATUS_PARAMETER_INVALID in CameraReadParameterFromFile.
  if (!param) return CAMERA_STATUS_FAILED;
  char path[kMaxPath];
  const int r = CameraBuildParameterFilePath(path, sizeof path, dir, mode, team, info);
  if (r != CAMERA_STATUS_SUCCESS) return r;
  return ReadParameterFile(path, param, lutR, lutG, lutB);
}

// The path is used as given; the name cleaning and the team suffix apply only to the calls that
// take a directory.
int CameraParameterBuilder::CameraSaveParameterToFile(const char* path, CameraParam03* param,
                                                      const uint16_t* lutR, const uint16_t* lutG,
                                                      const uint16_t* lutB) {
  if (!path) return CAMERA_STATUS_PARAMETER_INVALID;
  return WriteParameterFile(path, param, lutR, lutG, lutB);
}

int CameraParameterBuilder::CameraReadParameterFromFile(const char* path, CameraParam03* param,
                                                        uint16_t* lutR, uint16_t* lutG,
                                                        uint16_t* lutB) {
  // Tested before the shared reader is called, because that would answer a null record with the
  // other code.
  if (!param) return CAMERA_STATUS_PARAMETER_INVALID;
  return ReadParameterFile(path, param, lutR, lutG, lutB);
}
