// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// Parameter files without a camera: group file names, the bytes of a written
// file read back at their offsets, the two older layouts, the normalisation
// of a read record, and damaged files refused with nothing changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "camera/CameraParameterBuilder.h"
#include "tavo_camera_status.h"

namespace {

// Sizes of the file layouts. A current file is the 1208-byte record and three tables of 4096
// two-byte entries: 1208 + 3 * 8192 = 25784. The version 2 record has 1092 bytes; the legacy one
// has 1628 and is followed by 256 more before its tables.
constexpr size_t kRecord = 1208;
constexpr size_t kTable = 4096 * 2;
constexpr size_t kV3Size = 25784;
constexpr size_t kV2Record = 1092;
constexpr size_t kLegacyRecord = 1628;

using Bytes = std::vector<uint8_t>;

// Assembles the value byte by byte, lowest first, so the file's byte order is checked
// independently of the machine's.
uint32_t U32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void PutU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// The offset need not be aligned for a double, so the bytes are copied and not read through a cast
// pointer.
double F64(const Bytes& b, size_t at) {
  double d;
  std::memcpy(&d, &b[at], 8);
  return d;
}

// A file that cannot be opened gives an empty vector and no error, so callers compare the size or
// the content.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The three tables at the end of a file: entry i of table t is t*10000 + i.
void PutTables(Bytes& file, size_t at) {
  // The largest entry is 2 * 10000 + 4095 = 24095, which fits 16 bits. Since the values differ
  // from table to table, swapped or shifted tables are noticed.
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 4096; ++i) PutU16(file, at + t * kTable + 2 * i, uint16_t(t * 10000 + i));
}

_tDevInfo Info(const char* product, const char* friendly, const char* sn) {
  _tDevInfo info{};
  // Copies the characters without the NUL; the zeroed struct supplies it as long as the text is
  // shorter than its field.
  std::memcpy(info.acDevProductName, product, std::strlen(product));
  std::memcpy(info.acDevFriendlyName, friendly, std::strlen(friendly));
  std::memcpy(info.acDevSn, sn, std::strlen(sn));
  return info;
}

TEST(ParameterFilePath, NamesByModeAndTeam) {
  const _tDevInfo info = Info("CAM-1", "Line3", "SN0001");
  // Modes 0, 1 and 2 pick the product name, the friendly name and the serial number; mode 5 falls
  // back to the product name. Teams 0 to 3 become A to D and 255 becomes SAVE, while 7 and -1 fall
  // back to A.
  struct Case {
    int mode, team;
    const char* path;
  } cases[] = {
      {0, 0, ".//CAM-1_Cfg_A.bin"},     {1, 2, ".//Line3_Cfg_C.bin"},
      {2, 255, ".//SN0001_Cfg_SAVE.bin"}, {0, 7, ".//CAM-1_Cfg_A.bin"},
      {5, 1, ".//CAM-1_Cfg_B.bin"},     {2, 3, ".//SN0001_Cfg_D.bin"},
      {0, -1, ".//CAM-1_Cfg_A.bin"},
  };
  for (const Case& c : cases) {
    char path[512];
    EXPECT_EQ(CameraParameterBuilder::CameraBuildParameterFilePath(path, sizeof path, "./",
                                                                   c.mode, c.team, &info),
              0);
    EXPECT_STREQ(path, c.path) << c.mode << " " << c.team;
  }
}

TEST(ParameterFilePath, NamesFromTheCameraStayInTheDirectory) {
  // Both kinds of slash become underscores, and so does a dot at the start; later dots stay. Thus
  // "../../etc/passwd" turns into "_._.._etc_passwd", a single name without a directory part.
  struct Case {
    const char* product;
    const char* friendly;
    const char* sn;
    int mode;
    const char* path;
  } cases[] = {
      {"CAM", "x", "../../etc/passwd", 2, "d/_._.._etc_passwd_Cfg_A.bin"},
      {"CAM", "a\\b/c", "1", 1, "d/a_b_c_Cfg_A.bin"},
      {".hidden", "x", "1", 0, "d/_hidden_Cfg_A.bin"},
      {"..", "x", "1", 0, "d/_._Cfg_A.bin"},
  };
  for (const Case& c : cases) {
    const _tDevInfo info = Info(c.product, c.friendly, c.sn);
    char path[512];
    ASSERT_EQ(
        CameraParameterBuilder::CameraBuildParameterFilePath(path, sizeof path, "d", c.mode, 0, &info),
        0);
    EXPECT_STREQ(path, c.path);
  }
  // A serial number may fill all 32 bytes without a terminating NUL.
  _tDevInfo info{};
  // Without a NUL in the field, the length has to come from its size. A reader running on would
  // add the bytes 0x41, the letter A, from the tag that follows.
  std::memset(info.acDevSn, 'S', sizeof info.acDevSn);
  info.usInfoTag = 0x4141;  // what follows it is not part of the name
  char path[512];
  ASSERT_EQ(CameraParameterBuilder::CameraBuildParameterFilePath(path, sizeof path, "d", 2, 0, &info),
            0);
  EXPECT_EQ(std::string(path), "d/" + std::string(32, 'S') + "_Cfg_A.bin");
}

TEST(ParameterFilePath, TooLongIsRefused) {
  const _tDevInfo info = Info("CAM-1", "Line3", "SN0001");
  const std::string dir(300, 'd');
  // The directory alone is longer than this buffer. The call fails and leaves an empty string, so
  // no shortened path can be taken for a real one.
  char path[256];
  EXPECT_EQ(CameraParameterBuilder::CameraBuildParameterFilePath(path, sizeof path, dir.c_str(), 0,
                                                                 0, &info),
            CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_STREQ(path, "");
}

class ParameterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/param_file_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The same numbers as PutTables() writes, so tables from hand-made files and from the builder
    // can be compared with these.
    for (int t = 0; t < 3; ++t) {
      luts[t].resize(4096);
      for (int i = 0; i < 4096; ++i) luts[t][i] = uint16_t(t * 10000 + i);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // A record with a value in every part that the tests look at.
  static CameraParam03 Sample() {
    // Starts from zero so that parts without a default are defined as well, which the byte-wise
    // comparison of whole records depends on. The defaults come next, and the test values replace
    // some of them.
    CameraParam03 p{};
    CameraParameterBuilder().CameraRestoreParameter(&p);
    p.uDeviceClass = 0x1301;
    p.uAeStatMode = 2;
    p.sLoadMode.sIspAe.dExposureTime = 12345.5;
    p.sLoadMode.sIspAe.iLightFrequency = 2;
    p.sLoadMode.iTriggerMode = 1;
    p.sLoadMode.iLutMode = 2;
    p.uTriggerFrameCount = 7;
    p.uTriggerDelayTime = 33;
    p.uGigePacketSize = 8000;
    p.uGigePacketDelay = 20;
    p.iStartValue = 5;
    return p;
  }
  int Read(const std::string& path, CameraParam03* rec, std::vector<uint16_t> out[3]) {
    // A marker that occurs in no test table, since their largest value is 24095. Tables that still
    // hold it were not written by the read.
    for (int t = 0; t < 3; ++t) out[t].assign(4096, 0xBEEF);
    return builder.ReadParameterFile(path.c_str(), rec, out[0].data(), out[1].data(),
                                     out[2].data());
  }
  int Write(const std::string& path, CameraParam03* rec) {
    return builder.WriteParameterFile(path.c_str(), rec, luts[0].data(), luts[1].data(),
                                      luts[2].data());
  }

  std::string dir;
  std::vector<uint16_t> luts[3];
  CameraParameterBuilder builder;
};

TEST_F(ParameterFile, WrittenBytesSitAtTheirOffsets) {
  CameraParam03 rec = Sample();
  // Wrong on purpose: the writer must set magic and version itself and not trust what the record
  // brings along.
  rec.uMagic = 0;
  rec.uVersion = 9;
  ASSERT_EQ(Write(Path("a.bin"), &rec), 0);
  EXPECT_EQ(rec.uMagic, 0xAB673EF1u);  // stamped into the caller's record
  EXPECT_EQ(rec.uVersion, 3u);

  const Bytes b = ReadFile(Path("a.bin"));
  ASSERT_EQ(b.size(), kV3Size);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0xF1, 0x3E, 0x67, 0xAB, 3, 0, 0, 0}));
  EXPECT_EQ(U32(b, 8), 0x1301u);
  EXPECT_EQ(U32(b, 12), 2u);
  // The load mode part begins at offset 564 and the exposure sits 8 bytes into it. 12345.5 has an
  // exact binary form, so comparing for equality is sound.
  EXPECT_EQ(F64(b, 564 + 8), 12345.5);
  EXPECT_EQ(U32(b, 564 + 60), 2u);
  EXPECT_EQ(U32(b, 564 + 148), 1u);
  EXPECT_EQ(U32(b, 564 + 176), 2u);
  EXPECT_EQ(b[564 + 236], 1);  // dead pixel default
  EXPECT_EQ(U32(b, 804), 7u);
  EXPECT_EQ(U32(b, 808), 33u);
  EXPECT_EQ(U32(b, 812 + 4), 1u);       // input line 0 signal type
  EXPECT_EQ(U32(b, 812 + 8), 50000u);   // and jitter
  EXPECT_EQ(b[812 + 12], 1);            // input line 1 mode
  EXPECT_EQ(U32(b, 836 + 12), 1u);      // output line 0 polarity
  EXPECT_EQ(U32(b, 836 + 16), 1000u);   // and pulse width
  EXPECT_EQ(b[836 + 28], 1);            // output line 1 general output
  EXPECT_EQ(U32(b, 952), 8000u);
  EXPECT_EQ(U32(b, 960), 20u);
  EXPECT_EQ(U32(b, 964), 5u);
  for (int t = 0; t < 3; ++t) {
    // First and last entry of each table. For the third, the last one sits at 1208 + 2 * 8192 +
    // 8190 = 25782, the final two bytes of the file.
    EXPECT_EQ(U16(b, kRecord + t * kTable), t * 10000);
    EXPECT_EQ(U16(b, kRecord + t * kTable + 2 * 4095), t * 10000 + 4095);
  }
  // The temporary name used while writing must be gone after a successful save.
  EXPECT_FALSE(std::ifstream(Path("a.bin.tmp")).good());
}

TEST_F(ParameterFile, RoundTripGivesTheSameRecordAndTables) {
  CameraParam03 rec = Sample();
  ASSERT_EQ(Write(Path("a.bin"), &rec), 0);
  CameraParam03 back{};
  std::vector<uint16_t> out[3];
  ASSERT_EQ(Read(Path("a.bin"), &back, out), 0);
  // Compares every byte of the record. This works because the write has stamped magic and version
  // into rec as well.
  EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(out[t], luts[t]);
}

TEST_F(ParameterFile, ReadRecordIsNormalised) {
  // Pairs of written and read-back values. The packet size is brought into 1500 to 9000 and down
  // to a multiple of 4, so 1502 becomes 1500. The packet delay is capped at 1000. An out-of-range
  // byte falls back to its own default, 1 at offset 236 but 0 at 237.
  struct Case {
    size_t offset;
    uint32_t written, read;
    bool byte;
  } cases[] = {
      {952, 1502, 1500, false}, {952, 9004, 9000, false}, {952, 1496, 1500, false},
      {952, 1500, 1500, false}, {952, 9000, 9000, false}, {960, 5000, 1000, false},
      {960, 1000, 1000, false}, {964, 0, 0xFFFFFFFF, false}, {956, 2, 0, false},
      // A version-3 light frequency is kept: the camera's check refuses it.
      {564 + 60, 3, 3, false},  {564 + 60, 0, 0, false},  {564 + 236, 2, 1, true},
      {564 + 237, 2, 0, true},  {564 + 237, 1, 1, true},
  };
  CameraParam03 rec = Sample();
  ASSERT_EQ(Write(Path("good.bin"), &rec), 0);
  const Bytes good = ReadFile(Path("good.bin"));
  for (const Case& c : cases) {
    // Every case patches a fresh copy of the good file, so exactly one value differs and the
    // result can be traced to it.
    Bytes b = good;
    if (c.byte)
      b[c.offset] = uint8_t(c.written);
    else
      PutU32(b, c.offset, c.written);
    WriteFile(Path("n.bin"), b);
    CameraParam03 back{};
    std::vector<uint16_t> out[3];
    ASSERT_EQ(Read(Path("n.bin"), &back, out), 0) << c.offset;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&back);
    // For one-byte fields this value stands; for the others the next line overwrites it with all
    // four bytes.
    uint32_t v = bytes[c.offset];
    if (!c.byte) std::memcpy(&v, bytes + c.offset, 4);
    EXPECT_EQ(v, c.read) << "offset " << c.offset << " written " << c.written;
  }
}

TEST_F(ParameterFile, VersionTwoFile) {
  // Fields after the shared part moved between the layouts: the trigger delay is at 812 here and
  // at 808 in version 3. The 1600 at 952 would be a valid packet size in version 3, so getting the
  // default 9000 proves that the offset is not read.
  Bytes f(kV2Record + 3 * kTable, 0);
  PutU32(f, 0, 0xAB673EF1);
  PutU32(f, 4, 2);
  PutU32(f, 8, 0x1201);
  PutU32(f, 564 + 148, 2);  // trigger mode
  PutU32(f, 804, 9);        // trigger count
  PutU32(f, 808, 77);       // not the delay in this layout
  PutU32(f, 812, 44);       // trigger delay
  PutU32(f, 952, 1600);     // beyond the shared part: ignored
  PutTables(f, kV2Record);
  WriteFile(Path("v2.bin"), f);

  CameraParam03 back{};
  std::vector<uint16_t> out[3];
  ASSERT_EQ(Read(Path("v2.bin"), &back, out), 0);
  EXPECT_EQ(back.uVersion, 2u);  // until it is saved again
  EXPECT_EQ(back.uDeviceClass, 0x1201u);
  EXPECT_EQ(back.sLoadMode.iTriggerMode, 2);
  EXPECT_EQ(back.uTriggerFrameCount, 9u);
  EXPECT_EQ(back.uTriggerDelayTime, 44u);
  EXPECT_EQ(back.uGigePacketSize, 9000u);
  EXPECT_EQ(back.uGigePacketDelay, 0u);
  EXPECT_EQ(back.iStartValue, -1);
  EXPECT_EQ(back.sInputLine[0].uTriggerJitterTime, 50000u);  // defaults past the shared part
  EXPECT_EQ(back.sOutputLine[0].uStrobePulseWidth, 1000u);
  // A zero is corrected to 1 for this layout, whereas a version 3 file keeps its 0.
  EXPECT_EQ(back.sLoadMode.sIspAe.iLightFrequency, 1);  // 0 in the file
  for (int t = 0; t < 3; ++t) EXPECT_EQ(out[t], luts[t]);
}

Bytes LegacyFile() {
  // There is no magic number at the front. The layout is recognised by the text at offset 1560,
  // and changing one letter of it makes the file unreadable, as the damaged-file cases show.
  Bytes f(kLegacyRecord + 256 + 3 * kTable, 0);
  const char text[] = "QuorCamera Better And Better!";
  std::memcpy(&f[1560], text, sizeof text);
  PutU32(f, 1624, 0x2001);
  PutU32(f, 40, 1);       // AE statistics mode
  PutU32(f, 44, 1);       // WB statistics switch
  PutU32(f, 48, 3);       // Bayer algorithm mode
  PutU32(f, 52, 12);      // Bayer threshold
  double exposure = 2500.0;
  // The load mode part begins at 56 here and at 564 in the current record, but the offsets inside
  // it agree: the exposure is at +8 and the light frequency at +60 in both.
  std::memcpy(&f[56 + 8], &exposure, 8);
  PutU32(f, 56 + 60, 2);    // light frequency
  PutU32(f, 56 + 176, 2);   // LUT mode: overwritten
  PutU32(f, 56 + 180, 45);  // gamma: overwritten
  PutU32(f, 56 + 212, 1);   // naming mode
  f[300] = 1;               // AE window visible
  f[304] = 1;               // WB window visible
  PutU32(f, 412, 640);      // custom resolution index
  PutU32(f, 504, 17);       // first cross line
  PutU32(f, 648 + 92, 1);   // AE reference mirror H
  PutU32(f, 748 + 96, 1);   // WB reference mirror V
  PutU32(f, 940, 320);      // snapshot resolution index
  // The tables begin after these 256 bytes, at 1628 + 256 = 1884. A reader that forgot to skip
  // them would find 0xEEEE as its first entries.
  for (size_t i = 0; i < 256; ++i) f[kLegacyRecord + i] = 0xEE;  // skipped
  PutTables(f, kLegacyRecord + 256);
  return f;
}

TEST_F(ParameterFile, LegacyFile) {
  WriteFile(Path("old.bin"), LegacyFile());
  CameraParam03 back{};
  std::vector<uint16_t> out[3];
  ASSERT_EQ(Read(Path("old.bin"), &back, out), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&back);
  // Unlike a version 2 file, which keeps its number until saved, a legacy record is converted at
  // once and reports the current magic and version.
  EXPECT_EQ(back.uMagic, 0xAB673EF1u);
  EXPECT_EQ(back.uVersion, 3u);
  EXPECT_EQ(back.uDeviceClass, 0x2001u);
  EXPECT_EQ(back.uAeStatMode, 1u);
  EXPECT_EQ(back.iBayerAlgMode, 3);
  EXPECT_EQ(back.iBayerAlgThreshold, 12);
  double exposure = 0;
  std::memcpy(&exposure, bytes + 564 + 8, 8);
  EXPECT_EQ(exposure, 2500.0);
  EXPECT_EQ(back.sLoadMode.sIspAe.iLightFrequency, 2);
  EXPECT_EQ(back.sLoadMode.iParamMode, 1);
  // The file held LUT mode 2 and gamma 45. Neither survives the conversion; both are replaced by
  // defaults, while the exposure and the light frequency are taken over.
  EXPECT_EQ(back.sLoadMode.iLutMode, 0);
  EXPECT_EQ(back.sLoadMode.iGamma, 100);
  EXPECT_EQ(back.sLoadMode.iContrastLut, 100);
  EXPECT_EQ(back.sLoadMode.bDeadPixel, 1);
  EXPECT_EQ(back.bAeWinVisible, 1);
  EXPECT_EQ(back.bWbWinVisible, 1);
  EXPECT_EQ(back.sCustomResolution.iIndex, 640);
  EXPECT_EQ(back.sSnapResolution.iIndex, 320);
  EXPECT_EQ(back.sAeRefer.bMirrorH, 1u);
  EXPECT_EQ(back.sWbRefer.bMirrorV, 1u);
  // The first cross line moves from offset 504 in the old file to 420 in the record, read here
  // from its raw bytes.
  EXPECT_EQ(U32(Bytes(bytes, bytes + kRecord), 420), 17u);
  // From here on come fields without a source in the old layout, which have to hold the defaults
  // and not zeros.
  EXPECT_EQ(back.uTriggerFrameCount, 1u);
  EXPECT_EQ(back.sInputLine[0].uTriggerSignalType, 0u);
  EXPECT_EQ(back.sInputLine[0].uTriggerJitterTime, 50000u);
  EXPECT_EQ(back.sOutputLine[0].uStrobePolarity, 1u);
  EXPECT_EQ(back.uGigePacketSize, 9000u);
  EXPECT_EQ(back.iStartValue, -1);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(out[t], luts[t]);
}

TEST_F(ParameterFile, DamagedFilesChangeNothing) {
  CameraParam03 rec = Sample();
  ASSERT_EQ(Write(Path("good.bin"), &rec), 0);
  const Bytes good = ReadFile(Path("good.bin"));
  const Bytes legacy = LegacyFile();
  // Covers each point at which reading can stop: the header, the record, the tables, the version
  // and the range checks. A missing file gives an I/O error, damaged content gives -1.
  struct Case {
    const char* name;
    std::function<Bytes()> make;  // empty: no file at all
    int result;
  } cases[] = {
      {"missing", nullptr, CAMERA_STATUS_FILE_IO_FAILED},
      {"empty", [] { return Bytes(); }, -1},
      {"short header", [&] { return Bytes(good.begin(), good.begin() + 6); }, -1},
      {"short record", [&] { return Bytes(good.begin(), good.begin() + 1000); }, -1},
      {"short tables", [&] { return Bytes(good.begin(), good.end() - 1); }, -1},
      {"version 4", [&] { Bytes b = good; PutU32(b, 4, 4); return b; }, -1},
      {"version 1", [&] { Bytes b = good; PutU32(b, 4, 1); return b; }, -1},
      {"short version 2", [&] { Bytes b = good; PutU32(b, 4, 2); b.resize(1092 + 100); return b; },
       -1},
      {"legacy text", [&] { Bytes b = legacy; b[1570] = 'x'; return b; }, -1},
      {"legacy short", [&] { return Bytes(legacy.begin(), legacy.begin() + 1600); }, -1},
      {"legacy short tables", [&] { return Bytes(legacy.begin(), legacy.end() - 2); }, -1},
      {"LUT mode 3", [&] { Bytes b = good; PutU32(b, 564 + 176, 3); return b; }, -1},
      {"LUT mode -1", [&] { Bytes b = good; PutU32(b, 564 + 176, 0xFFFFFFFF); return b; }, -1},
      {"trigger mode 3", [&] { Bytes b = good; PutU32(b, 564 + 148, 3); return b; }, -1},
      {"AE statistics 3", [&] { Bytes b = good; PutU32(b, 12, 3); return b; }, -1},
  };
  for (const Case& c : cases) {
    const std::string path = Path("bad.bin");
    std::remove(path.c_str());
    if (c.make) WriteFile(path, c.make());
    CameraParam03 target{};
    // A recognisable pattern in the target shows partial writes. Even a file lacking just its last
    // byte must leave record and tables alone, so results may be handed over only after everything
    // has been read and checked.
    std::memset(&target, 0x5A, sizeof target);
    const CameraParam03 before = target;
    std::vector<uint16_t> out[3];
    tavo_test::LogCapture log;
    EXPECT_EQ(Read(path, &target, out), c.result) << c.name;
    EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0) << c.name;
    for (int t = 0; t < 3; ++t) EXPECT_EQ(out[t], std::vector<uint16_t>(4096, 0xBEEF)) << c.name;
    if (!c.make) {
      EXPECT_TRUE(log.Contains("GetCfgFile err:" + path)) << c.name;
    }
  }
  // The two entry points differ for a null record: the inner one answers -1, the outer one reports
  // an invalid parameter.
  EXPECT_EQ(builder.ReadParameterFile(Path("good.bin").c_str(), nullptr, luts[0].data(),
                                      luts[1].data(), luts[2].data()),
            -1);
  EXPECT_EQ(builder.CameraReadParameterFromFile(Path("good.bin").c_str(), nullptr, luts[0].data(),
                                                luts[1].data(), luts[2].data()),
            CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(ParameterFile, FailedWriteKeepsTheGoodFile) {
  CameraParam03 rec = Sample();
  ASSERT_EQ(Write(Path("a.bin"), &rec), 0);
  const Bytes good = ReadFile(Path("a.bin"));

  // Cannot be created: the directory does not exist.
  tavo_test::LogCapture log;
  EXPECT_EQ(Write(Path("none/a.bin"), &rec), -1);
  EXPECT_TRUE(log.Contains("CreateCfgFile err:" + Path("none/a.bin")));
  EXPECT_EQ(builder.CameraSaveParameterToFile(nullptr, &rec, luts[0].data(), luts[1].data(),
                                              luts[2].data()),
            CAMERA_STATUS_PARAMETER_INVALID);

  // Created, then the disk is full part-way through.
  CameraParam03 other = Sample();
  // Makes the new content differ from the file on disk, so a partial or completed overwrite would
  // show in the comparison below.
  other.uTriggerFrameCount = 99;
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // back to its old value afterwards.
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the builder can report. The limit of 4096
  // bytes is reached well before the 25784 of a full file.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int r = Write(Path("a.bin"), &other);
  // Limit and signal handling apply to the whole process, so both are restored before any check
  // that could leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(r, CAMERA_STATUS_FILE_IO_FAILED);
  // The old content must survive byte for byte, which requires that the target is not touched
  // until the new file is complete. The unfinished temporary file has to be removed as well.
  EXPECT_EQ(ReadFile(Path("a.bin")), good);
  EXPECT_FALSE(std::ifstream(Path("a.bin.tmp")).good());
}

TEST_F(ParameterFile, GroupsSaveAndLoadThroughTheirNames) {
  const _tDevInfo info = Info("CAM-1", "Line3", "../SN");
  CameraParam03 rec = Sample();
  ASSERT_EQ(builder.CameraSaveParameter(dir.c_str(), &rec, 2, 1, &info, luts[0].data(),
                                        luts[1].data(), luts[2].data()),
            0);
  // Mode 2 takes the serial number and team 1 gives the letter B. The "../" in the number becomes
  // "_._", so the file lies in the test's own directory.
  EXPECT_EQ(ReadFile(Path("_._SN_Cfg_B.bin")).size(), kV3Size);
  CameraParam03 back{};
  std::vector<uint16_t> out[3];
  for (auto& t : out) t.assign(4096, 0);
  EXPECT_EQ(builder.CameraLoadParameter(2, 1, &info, dir.c_str(), &back, out[0].data(),
                                        out[1].data(), out[2].data()),
            0);
  EXPECT_EQ(back.uTriggerFrameCount, 7u);
  // Team 2 was not saved, so its name, ending in C, leads to no file and the load reports an I/O
  // error.
  EXPECT_EQ(builder.CameraLoadParameter(2, 2, &info, dir.c_str(), &back, out[0].data(),
                                        out[1].data(), out[2].data()),
            CAMERA_STATUS_FILE_IO_FAILED);
}

TEST(ParameterBuilder, RestoreWritesTheDefaultsOnly) {
  CameraParam03 p;
  // Fills every byte with a value that is no default, so the fields written by the restore can be
  // told from those it leaves alone.
  std::memset(&p, 0x11, sizeof p);
  // The pattern would be out of range for this field and be corrected. A valid value other than
  // the default 1 is needed to show that the restore keeps it.
  p.sLoadMode.sIspAe.iLightFrequency = 2;
  CameraParameterBuilder b;
  EXPECT_EQ(b.CameraParameterInit(7), 0);
  EXPECT_EQ(b.CameraRestoreParameter(&p), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0xF1, 0x3E, 0x67, 0xAB, 3, 0, 0, 0}));
  EXPECT_EQ(p.sLoadMode.sIspAe.iLightFrequency, 2);  // in range: kept
  EXPECT_EQ(p.uDeviceClass, 0x11111111u);             // not a default: kept
  EXPECT_EQ(p.uGigePacketSize, 9000u);
  EXPECT_EQ(p.iStartValue, -1);
  EXPECT_EQ(p.sOutputLine[3].bOutputIOMode, 1);
}

}  // namespace
