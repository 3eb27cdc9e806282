// TEST_LABELS: unit
// On-camera storage against an in-memory camera: layouts byte by byte against
// the simulators' own builders, both directions, selection, checksums, the
// flash write and verify paths, user-data bounds and fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "LogCapture.h"
#include "device/EEPromData.h"
#include "sim/gige/FlashBlockBuilder.h"
#include "sim/usb/EepromImageBuilder.h"
#include "tavo_camera_status.h"

namespace {

using tavo_sim::BlockFault;
using tavo_sim::FlashMapKind;

// A camera's memories: a 64 KiB EEPROM and a NOR flash whose writes can only
// clear bits and whose erase sets a 4096-byte sector to 0xFF. Every call is
// logged; faults fail chosen calls or corrupt what a write stores.
class FakeCamera : public CStorageAccess {
 public:
  // One value for each access call the fake overrides. The same value marks the call in the log
  // and selects the calls that a fault applies to.
  enum class Op { kDevType, kReadEE, kWriteEE, kErase, kRead, kWrite };
  // One logged call. The length stays 0 for device type queries and erases, which take none, so a
  // length check only makes sense for reads and writes.
  struct Call {
    Op op;
    unsigned address;
    unsigned len;
  };
  // A rule that makes matching calls fail. A bare {op} fails each such call at nearly every
  // address with an I/O error until the faults are cleared.
  struct Fault {
    Op op;
    // Half-open window tested against the start address of a call, not its span. With from 0x3800
    // and to 0x3804, a write starting at 0x3804 passes.
    unsigned from = 0, to = 0xFFFFFFFF;  // address window
    int status = CAMERA_STATUS_IO_ERROR;
    // Counted down before count is looked at. With skip 1 and count 1 the first matching call
    // passes, the second fails and the third passes again.
    int skip = 0;    // matching calls that pass first
    int count = -1;  // calls that fail then, -1: all
  };

  explicit FakeCamera(unsigned short type) : devType(type) {}

  unsigned short devType;
  std::vector<uint8_t> eeprom = tavo_sim::EepromImageBuilder::Blank();
  // 4 MiB in the erased state. The highest area used by the tests, the user data of the 4 MB map,
  // ends at 0x104000 + 524288 = 0x184000, well inside it.
  std::vector<uint8_t> flash = std::vector<uint8_t>(4u << 20, 0xFF);
  std::vector<Call> calls;
  std::vector<Fault> faults;
  int corruptWrites = 0;  // the next n flash writes store a flipped bit

  // As in the other overrides, Enter runs first and a failure returns at once, so a failing call
  // leaves the output argument and the stored memory untouched.
  int GetDevType(unsigned short* type) override {
    if (int st = Enter(Op::kDevType, 0, 0)) return st;
    *type = devType;
    return 0;
  }
  int WriteEEProm(unsigned int address, unsigned char* data, unsigned long len) override {
    if (int st = Enter(Op::kWriteEE, address, static_cast<unsigned>(len))) return st;
    // Checked after Enter, so an out-of-range call is still in the log although it moves no data.
    if (address + len > eeprom.size()) return CAMERA_STATUS_PARAMETER_INVALID;
    // EEPROM bytes are simply replaced, with no erase needed. This is the difference from
    // FlashWrite, which can only clear bits.
    std::memcpy(&eeprom[address], data, len);
    return 0;
  }
  int ReadEEProm(unsigned int address, unsigned char* data, unsigned long len) override {
    if (int st = Enter(Op::kReadEE, address, static_cast<unsigned>(len))) return st;
    if (address + len > eeprom.size()) return CAMERA_STATUS_PARAMETER_INVALID;
    std::memcpy(data, &eeprom[address], len);
    return 0;
  }
  // The address may lie anywhere in a sector: 0x15064 / 4096 is 21, and 21 * 4096 gives 0x15000.
  // The whole sector is lost, so a caller that changes a few bytes has to save the others first.
  int FlashErase(unsigned int address, unsigned char kind) override {
    EXPECT_EQ(kind, 0);
    if (int st = Enter(Op::kErase, address, 0)) return st;
    const unsigned sector = address / 4096 * 4096;
    std::fill_n(flash.begin() + sector, 4096, 0xFF);
    return 0;
  }
  // There is no range check here, so address + len must stay within the 4 MiB vector.
  int FlashRead(unsigned int address, unsigned short len, unsigned char* data) override {
    if (int st = Enter(Op::kRead, address, len)) return st;
    std::memcpy(data, &flash[address], len);
    return 0;
  }
  int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) override {
    if (int st = Enter(Op::kWrite, address, len)) return st;
    // The AND models NOR flash: writing 0xF0 over 0x0F leaves 0x00, not 0xF0. Code that skips the
    // erase therefore stores wrong bytes and fails the comparisons in the tests.
    for (unsigned i = 0; i < len; ++i) flash[address + i] &= data[i];
    if (corruptWrites > 0) {
      --corruptWrites;
      // The lowest bit of the first byte is flipped while the call still returns 0, so only
      // reading the data back can reveal the damage.
      flash[address] ^= 0x01;
    }
    return 0;
  }

  // Returns a copy in call order. It stays valid when calls is cleared or grows, so tests can keep
  // it while they go on using the camera.
  std::vector<Call> CallsOf(Op op) const {
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [op](const Call& c) { return c.op == op; });
    return out;
  }
  size_t Count(Op op) const { return CallsOf(op).size(); }
  // Counts calls that start exactly at the address. A call that begins earlier and runs over it is
  // not included.
  size_t Count(Op op, unsigned address) const {
    auto c = CallsOf(op);
    return std::count_if(c.begin(), c.end(), [&](const Call& x) { return x.address == address; });
  }
  // Attempts, not successes: failed erases and writes are logged before their fault is applied. A
  // result of 0 proves that the object did not even try to change the camera.
  size_t Writes() const { return Count(Op::kErase) + Count(Op::kWrite) + Count(Op::kWriteEE); }

 private:
  // Logs the call, then walks the faults in the order they were added. The first one that is due
  // supplies the status; a fault still skipping, outside its window or used up lets the search go
  // on. Returns 0 when the call may proceed.
  int Enter(Op op, unsigned address, unsigned len) {
    // Logged before the faults are consulted, so tests can count attempts that failed, such as
    // both header writes when the first one is refused.
    calls.push_back({op, address, len});
    for (auto& f : faults) {
      if (f.op != op || address < f.from || address >= f.to) continue;
      if (f.skip > 0) {
        // The fault is changed in place, which is why the loop takes references. The counters
        // carry over between calls, so tests clear or replace faults instead of reusing them.
        --f.skip;
        continue;
      }
      if (f.count == 0) continue;
      if (f.count > 0) --f.count;
      return f.status;
    }
    return 0;
  }
};

// The identity most tests store or expect. Serial 0 has 24 characters, more than the 15 a GigE
// class returns, so tests that compare it whole have to leave those classes out.
tavo_sim::StoredIdentity SampleIdentity() {
  tavo_sim::StoredIdentity id;
  id.serial[0] = "SN0-0123456789ABCDEFGHIJ";  // 24 characters
  id.serial[1] = "SN1-level-one";
  id.serial[2] = "SN2-level-two";
  id.friendlyName = "line camera 7";
  id.productSeries = "TV-Series";
  id.productName = "TV-U300C";
  id.portType = "USB3.0";
  id.monoCfg = 0x00010002;
  // The type goes into the high half and the sensor number into the low half. The low half has to
  // agree with sensorType below, because EEPROM layout 0 derives the sensor from the ID.
  id.deviceId = tavo_sim::MakeDeviceId(0x1301, 14);
  id.sensorType = 14;
  id.property = tavo_sim::PropertyImage::Factory(0xAA310003);
  id.property.SetWord(120, 8).SetWord(124, 0x213F);
  return id;
}

// Reads at most 32 bytes, so a field filled to its end without a terminator yields 32 characters
// instead of running past the buffer.
std::string Text(const char* buf) { return std::string(buf, strnlen(buf, 32)); }

// Pads with zeros to the full 32 bytes and cuts longer text. A text of exactly 32 characters has
// no terminator, so results are compared with memcmp rather than as C strings.
std::array<uint8_t, 32> Serial(const std::string& s) {
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), s.data(), std::min<size_t>(s.size(), 32));
  return out;
}

// Copies the raw image into the struct, so it relies on the image holding at least sizeof p bytes
// in the same order as the struct's fields.
CameraProperty_Tag PropertyOf(const tavo_sim::PropertyImage& image) {
  CameraProperty_Tag p;
  std::memcpy(&p, image.bytes.data(), sizeof p);
  return p;
}

// Both GigE maps share one device type. What separates them is the hardware version, which
// HardwareOf supplies.
unsigned short DevTypeOf(FlashMapKind kind) {
  return kind == FlashMapKind::kUsb3 ? storage::kDevTypeUsb3 : storage::kDevTypeGige;
}
// Only the exact text v3.0 selects the 4 MB map. The other text leads to the small GigE map, and a
// USB 3.0 camera opens with it as well.
const char* HardwareOf(FlashMapKind kind) {
  return kind == FlashMapKind::kGige4M ? "v3.0" : "v2.1";
}

// Expected map of one class, held as plain numbers so that Map() is checked against values that do
// not come from the class itself.
struct FlashCase {
  const char* name;
  FlashMapKind kind;
  // In each row the configuration and parameter blocks lie one 4096-byte sector apart, for example
  // 0x58000 and 0x59000. Erasing one therefore leaves the other intact.
  unsigned cfg, param, user;
  int userSize;
};
const FlashCase kFlashCases[] = {
    {"usb3", FlashMapKind::kUsb3, 0x10000, 0x11000, 0x15000, 45056},
    {"gige", FlashMapKind::kGige, 0x58000, 0x59000, 0x5A000, 4096},
    {"gige4m", FlashMapKind::kGige4M, 0x102000, 0x103000, 0x104000, 524288},
};

// The flash image has to be in place before this call, since opening reads both blocks. The camera
// must outlive the returned object, which may still write to it when it is destroyed.
std::unique_ptr<CStorageData> OpenFlash(FakeCamera& cam, FlashMapKind kind) {
  return CStorageData::MakeInstance(&cam, HardwareOf(kind));
}

// ------------------------------------------------------------------ selection

TEST(StorageMakeInstance, ChoosesTheClassByDeviceTypeHeaderAndHardwareVersion) {
  // One selection case. The EEPROM content decides only for type 0x1201, and the hardware text
  // only for type 0x2001.
  struct Row {
    unsigned short type;
    std::vector<uint8_t> eeprom;
    const char* hardware;
    FlashMapKind map;
    const std::type_info* expect;  // null: no object
  };
  auto layout1 = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Build();
  auto layout0 = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout0).Build();
  auto blank = tavo_sim::EepromImageBuilder::Blank();
  // A blank EEPROM has no header and counts as layout 0. The version is compared exactly and with
  // case: v3.01, V3.0, an empty text and null all give the small GigE map. An unlisted type such
  // as 0x1200 gives no object.
  const Row rows[] = {
      {0x1201, layout1, nullptr, FlashMapKind::kUsb3, &typeid(CEEPromData1)},
      {0x1201, layout0, nullptr, FlashMapKind::kUsb3, &typeid(CEEPromData0)},
      {0x1201, blank, nullptr, FlashMapKind::kUsb3, &typeid(CEEPromData0)},
      {0x1301, blank, nullptr, FlashMapKind::kUsb3, &typeid(CFlashData)},
      {0x2001, blank, "v3.0", FlashMapKind::kGige4M, &typeid(CGigeFlash4MData)},
      {0x2001, blank, "v3.01", FlashMapKind::kGige, &typeid(CGigeFlashData)},
      {0x2001, blank, "V3.0", FlashMapKind::kGige, &typeid(CGigeFlashData)},
      {0x2001, blank, "", FlashMapKind::kGige, &typeid(CGigeFlashData)},
      {0x2001, blank, nullptr, FlashMapKind::kGige, &typeid(CGigeFlashData)},
      {0x1200, blank, nullptr, FlashMapKind::kUsb3, nullptr},
      {0x0000, blank, nullptr, FlashMapKind::kUsb3, nullptr},
  };
  for (const auto& r : rows) {
    FakeCamera cam(r.type);
    cam.eeprom = r.eeprom;
    // The flash classes need a valid configuration block at the address of their own map, so each
    // row builds the image for the map it expects. The EEPROM rows do not depend on it.
    cam.flash = tavo_sim::FlashImageBuilder(r.map).Identity(SampleIdentity()).Build();
    auto s = CStorageData::MakeInstance(&cam, r.hardware);
    SCOPED_TRACE(std::to_string(r.type) + " " + (r.hardware ? r.hardware : "(null)"));
    if (!r.expect) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    const CStorageData& object = *s;
    // typeid compares the exact class. A dynamic_cast to CFlashData would also accept the GigE
    // classes and could not tell the three maps apart.
    EXPECT_EQ(typeid(object), *r.expect) << typeid(object).name();
  }
}

TEST(StorageMakeInstance, RefusesCamerasWhoseIdentityCannotBeRead) {
  // A row works in one of two ways. Without damage, the call named by failing returns an error;
  // with damage, the stored image is broken and failing is not used.
  struct Row {
    const char* name;
    unsigned short type;
    FakeCamera::Op failing;
    std::function<void(tavo_sim::FlashImageBuilder&)> damage;
  };
  const Row rows[] = {
      {"device type fails", 0x1301, FakeCamera::Op::kDevType, nullptr},
      {"EEPROM header read fails", 0x1201, FakeCamera::Op::kReadEE, nullptr},
      {"config block read fails", 0x1301, FakeCamera::Op::kRead, nullptr},
      {"no config block", 0x1301, FakeCamera::Op::kWrite,
       [](tavo_sim::FlashImageBuilder& b) { b.WithoutCfg(); }},
      {"config magic wrong", 0x1301, FakeCamera::Op::kWrite,
       [](tavo_sim::FlashImageBuilder& b) { b.CfgFault(BlockFault::kBadMagic); }},
      {"config checksum wrong", 0x1301, FakeCamera::Op::kWrite,
       [](tavo_sim::FlashImageBuilder& b) { b.CfgFault(BlockFault::kBadChecksum); }},
      {"config byte changed", 0x1301, FakeCamera::Op::kWrite,
       [](tavo_sim::FlashImageBuilder& b) { b.CfgFault(BlockFault::kFlippedByte); }},
  };
  // An unreadable EEPROM header gives no object, although a blank one is taken as layout 0. A
  // broken configuration block also ends the opening, whereas a broken parameter block is replaced
  // by a default.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCamera cam(r.type);
    tavo_sim::FlashImageBuilder b(FlashMapKind::kUsb3);
    b.Identity(SampleIdentity());
    if (r.damage) r.damage(b);
    cam.flash = b.Build();
    // Only the operation is given, so the fault covers each call of that kind and retries cannot
    // get past it.
    if (!r.damage) cam.faults.push_back({r.failing});
    // Taken before opening, to show that a refused camera keeps its damaged block exactly as it
    // was and is not repaired on the way.
    const auto before = cam.flash;
    EXPECT_EQ(CStorageData::MakeInstance(&cam, nullptr), nullptr);
    EXPECT_EQ(cam.Writes(), 0u);
    EXPECT_EQ(cam.flash, before);
  }
}

TEST(StorageMakeInstance, LogsTheHardwareVersionOfGigeCameras) {
  tavo_test::LogCapture log;
  FakeCamera cam(0x2001);
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kGige4M).Identity(SampleIdentity()).Build();
  ASSERT_NE(CStorageData::MakeInstance(&cam, "v3.0"), nullptr);
  EXPECT_TRUE(log.Contains("]\"read hardware version v3.0\"")) << log.Lines().at(0);
  // A version text without a terminator is read within its 32 bytes.
  char unterminated[40];
  std::memset(unterminated, 'v', sizeof unterminated);
  // The result is dropped because only the log line matters. The buffer holds 40 letters without a
  // terminator; the closing quote straight after 32 of them proves that the text was cut there.
  CStorageData::MakeInstance(&cam, unterminated);
  EXPECT_TRUE(log.Contains("read hardware version " + std::string(32, 'v') + "\""));
}

// ------------------------------------------------------------- EEPROM layouts

struct EepromCase {
  const char* name;
  tavo_sim::EepromLayout layout;
};
const EepromCase kEepromCases[] = {{"layout0", tavo_sim::EepromLayout::kLayout0},
                                   {"layout1", tavo_sim::EepromLayout::kLayout1}};

TEST(StorageEeprom, BuilderImagesDecodeFieldByField) {
  for (const auto& c : kEepromCases) {
    SCOPED_TRACE(c.name);
    auto id = SampleIdentity();
    // The ID takes the USB 2.0 type but keeps sensor 14 in its low half. Layout 0 has only this
    // half to report the sensor from, so both layouts give the same type below.
    id.deviceId = tavo_sim::MakeDeviceId(0x1201, 14);
    std::vector<uint8_t> user(300);
    // Multiplying by an odd number gives a pattern that repeats only every 256 bytes, so data
    // shifted by a few bytes would not match: byte 36 is 252 and byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i * 7);
    FakeCamera cam(0x1201);
    cam.eeprom = tavo_sim::EepromImageBuilder(c.layout).Identity(id).UserData(1000, user).Build();
    auto s = CStorageData::MakeInstance(&cam, nullptr);
    ASSERT_NE(s, nullptr);

    for (int level = 0; level < 3; ++level) {
      unsigned char sn[32];
      ASSERT_EQ(s->GetDevSN(sn, level), 0);
      // All 32 bytes are compared, so the zero padding after the text has to come back too.
      EXPECT_EQ(0, std::memcmp(sn, Serial(id.serial[level]).data(), 32)) << level;
    }
    char text[32];
    ASSERT_EQ(s->GetDevFriendlyName(text), 0);
    EXPECT_EQ(Text(text), id.friendlyName);
    ASSERT_EQ(s->GetDevProductSeries(text), 0);
    EXPECT_EQ(Text(text), id.productSeries);
    ASSERT_EQ(s->GetDevProductName(text), 0);
    EXPECT_EQ(Text(text), id.productName);
    ASSERT_EQ(s->GetDevDevicePortType(text), 0);
    EXPECT_EQ(Text(text), id.portType);
    unsigned v = 0;
    ASSERT_EQ(s->GetDevDeviceID(&v), 0);
    // Type 0x1201 in the high half and sensor 14, which is 0x0E, in the low half.
    EXPECT_EQ(v, 0x1201000Eu);
    ASSERT_EQ(s->GetDevDeviceMonoCfg(&v), 0);
    EXPECT_EQ(v, id.monoCfg);
    SensorTypeE type{};
    ASSERT_EQ(s->GetSensorType(&type), 0);
    EXPECT_EQ(type, SENSOR_IMX290C);
    CameraProperty_Tag prop;
    ASSERT_EQ(s->GetDevicePropertyCfg(&prop), 0);
    EXPECT_EQ(0, std::memcmp(&prop, id.property.bytes.data(), sizeof prop));
    EXPECT_EQ(prop.uBoardId, 0xAA310003u);
    EXPECT_EQ(s->GetDevUserDataSize(), 16384);
    std::vector<uint8_t> got(user.size());
    ASSERT_EQ(s->ReadDevUserData(1000, got.data(), static_cast<int>(got.size())), 0);
    EXPECT_EQ(got, user);
  }
}

// The setters write and the simulator's decoder reads, so an offset that is wrong in both the
// getters and the setters of the class still shows up.
TEST(StorageEeprom, WrittenFieldsDecodeWithTheBuildersReader) {
  for (const auto& c : kEepromCases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam(0x1201);
    cam.eeprom = tavo_sim::EepromImageBuilder(c.layout).Build();
    auto s = CStorageData::MakeInstance(&cam, nullptr);
    ASSERT_NE(s, nullptr);
    const auto id = SampleIdentity();
    ASSERT_EQ(s->SetHeader(), 0);
    for (int level = 0; level < 3; ++level)
      ASSERT_EQ(s->SetDevSN(Serial(id.serial[level]).data(), level), 0);
    ASSERT_EQ(s->SetDevFriendlyName(id.friendlyName.c_str()), 0);
    ASSERT_EQ(s->SetDevProductSeries(id.productSeries.c_str()), 0);
    ASSERT_EQ(s->SetDevProductName(id.productName.c_str()), 0);
    ASSERT_EQ(s->SetDevDevicePortType(id.portType.c_str()), 0);
    ASSERT_EQ(s->SetDevDeviceID(0x00120016), 0);
    ASSERT_EQ(s->SetDevDeviceMonoCfg(id.monoCfg), 0);
    const auto prop = PropertyOf(id.property);
    ASSERT_EQ(s->SetDevicePropertyCfg(&prop), 0);
    const bool layout1 = c.layout == tavo_sim::EepromLayout::kLayout1;
    // Layout 1 has a field of its own for the sensor type. Layout 0 refuses the call, so its
    // sensor stays what the device ID written above says.
    EXPECT_EQ(s->SetSensorType(SENSOR_IMX178M), layout1 ? 0 : CAMERA_STATUS_NOT_SUPPORTED);

    const auto d = tavo_sim::DecodeEeprom(cam.eeprom);
    EXPECT_EQ(d.layout, c.layout);
    for (int level = 0; level < 3; ++level) EXPECT_EQ(d.serial[level], Serial(id.serial[level]));
    EXPECT_EQ(d.friendlyName, id.friendlyName);
    EXPECT_EQ(d.productSeries, id.productSeries);
    EXPECT_EQ(d.productName, id.productName);
    EXPECT_EQ(d.portType, id.portType);
    EXPECT_EQ(d.deviceId, 0x00120016u);
    EXPECT_EQ(d.monoCfg, id.monoCfg);
    EXPECT_EQ(d.property.bytes, id.property.bytes);
    // Layout 0 keeps the sensor type in the low half of the device ID:
    // 18 in the high half and 22 in the low half is sensor type 22.
    EXPECT_EQ(d.sensorType, layout1 ? 21u : 22u);
    // The class is asked as well as the decoder: 21 comes back as SENSOR_IMX178M from the separate
    // field, 22 as SENSOR_IMX183C from the low half of the ID.
    SensorTypeE type{};
    ASSERT_EQ(s->GetSensorType(&type), 0);
    EXPECT_EQ(type, layout1 ? SENSOR_IMX178M : SENSOR_IMX183C);
  }
}

TEST(StorageEeprom, HeaderIsMagicThenVersionLittleEndian) {
  FakeCamera cam(0x1201);
  cam.eeprom = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Build();
  auto s = CStorageData::MakeInstance(&cam, nullptr);
  ASSERT_NE(s, nullptr);
  // The header is overwritten after the object was chosen. The eight expected bytes can then only
  // come from SetHeader and not from the builder.
  std::fill_n(cam.eeprom.begin() + 0x3800, 8, 0x55);
  cam.calls.clear();
  ASSERT_EQ(s->SetHeader(), 0);
  // Read as little-endian words, these bytes are the magic 0xEEAA0001 followed by version 1.
  const std::vector<uint8_t> expect{0x01, 0x00, 0xAA, 0xEE, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(cam.eeprom.begin() + 0x3800, cam.eeprom.begin() + 0x3808), expect);
  ASSERT_EQ(cam.Count(FakeCamera::Op::kWriteEE), 2u);

  // Both words are always written; the first failure is the result.
  cam.faults.push_back({FakeCamera::Op::kWriteEE, 0x3800, 0x3804, CAMERA_STATUS_IO_ERROR});
  cam.calls.clear();
  // The window ends before the second word, so that write succeeds. Its success must not replace
  // the error of the first.
  EXPECT_EQ(s->SetHeader(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(cam.Count(FakeCamera::Op::kWriteEE), 2u);

  // Layout 0 has no header and writes nothing.
  FakeCamera cam0(0x1201);
  // The EEPROM of this camera is blank, which selects layout 0.
  auto s0 = CStorageData::MakeInstance(&cam0, nullptr);
  cam0.calls.clear();
  EXPECT_EQ(s0->SetHeader(), 0);
  EXPECT_TRUE(cam0.calls.empty());
}

TEST(StorageEeprom, TextsAreBoundedAndTerminated) {
  FakeCamera cam(0x1201);
  auto s = CStorageData::MakeInstance(&cam, nullptr);
  ASSERT_NE(s, nullptr);
  cam.calls.clear();
  // The text and its terminator, at most 32 bytes.
  ASSERT_EQ(s->SetDevFriendlyName("abc"), 0);
  // Three letters and the terminator. The rest of the field is not written, so the end of a longer
  // earlier name may remain behind the terminator.
  ASSERT_EQ(cam.CallsOf(FakeCamera::Op::kWriteEE).at(0).len, 4u);
  const std::string longText(40, 'x');
  ASSERT_EQ(s->SetDevProductName(longText.c_str()), 0);
  EXPECT_EQ(cam.CallsOf(FakeCamera::Op::kWriteEE).at(1).len, 32u);
  // All 32 bytes are text and no terminator is stored, so the getter has to supply one itself.
  EXPECT_EQ(cam.eeprom[0x3800 + 160 + 31], 'x');
  // Reading gives at most 31 characters, always terminated.
  char out[32];
  // Filled with a nonzero byte, so that the zero found at index 31 must have been put there by the
  // getter.
  std::memset(out, 0x7F, sizeof out);
  ASSERT_EQ(s->GetDevProductName(out), 0);
  EXPECT_EQ(Text(out), std::string(31, 'x'));
  EXPECT_EQ(out[31], 0);
  // Only 31 bytes are requested, although the field holds 32. The last place in the caller's
  // buffer is kept for the terminator.
  EXPECT_EQ(cam.CallsOf(FakeCamera::Op::kReadEE).back().len, 31u);
}

TEST(StorageEeprom, PropertyBlockIsCachedOnceReadOrWritten) {
  FakeCamera cam(0x1201);
  auto id = SampleIdentity();
  cam.eeprom = tavo_sim::EepromImageBuilder(tavo_sim::EepromLayout::kLayout1).Identity(id).Build();
  auto s = CStorageData::MakeInstance(&cam, nullptr);
  CameraProperty_Tag prop;

  // A failed read returns its status and keeps the cache invalid.
  cam.faults.push_back({FakeCamera::Op::kReadEE, 0, 0x10000, CAMERA_STATUS_IO_ERROR, 0, 1});
  EXPECT_EQ(s->GetDevicePropertyCfg(&prop), CAMERA_STATUS_IO_ERROR);
  cam.calls.clear();
  ASSERT_EQ(s->GetDevicePropertyCfg(&prop), 0);
  // The object has to go back to the EEPROM here. If the failed read had marked the cache valid,
  // no read would be logged.
  EXPECT_GT(cam.Count(FakeCamera::Op::kReadEE), 0u);
  EXPECT_EQ(prop.uBoardId, 0xAA310003u);
  // Later changes by other means are not seen.
  cam.eeprom[0x3800 + 248 + 516] = 0x77;
  cam.calls.clear();
  ASSERT_EQ(s->GetDevicePropertyCfg(&prop), 0);
  EXPECT_TRUE(cam.calls.empty());
  // The board ID lies at offset 516 of the block. The EEPROM now holds 0x77 in its lowest byte,
  // while the cached value still ends in 03.
  EXPECT_EQ(prop.uBoardId, 0xAA310003u);

  // A write goes to the EEPROM and into the cache.
  prop.uBoardId = 0xAA310005;
  ASSERT_EQ(s->SetDevicePropertyCfg(&prop), 0);
  // The decoder looks at the EEPROM itself, which shows that the setter did not stop at updating
  // the cache.
  EXPECT_EQ(tavo_sim::DecodeEeprom(cam.eeprom).property.Word(516), 0xAA310005u);
  CameraProperty_Tag again;
  cam.calls.clear();
  ASSERT_EQ(s->GetDevicePropertyCfg(&again), 0);
  EXPECT_TRUE(cam.calls.empty());
  EXPECT_EQ(again.uBoardId, 0xAA310005u);

  // A failed write returns its status; the block is read again next time,
  // since part of it may have reached the EEPROM.
  prop.uBoardId = 0xAA310006;
  cam.faults.push_back({FakeCamera::Op::kWriteEE, 0, 0x10000, CAMERA_STATUS_IO_ERROR, 1, 1});
  // The fault has skip 1 and count 1: the first write of the block is stored and the second fails,
  // which leaves old and new bytes mixed.
  EXPECT_EQ(s->SetDevicePropertyCfg(&prop), CAMERA_STATUS_IO_ERROR);
  cam.calls.clear();
  ASSERT_EQ(s->GetDevicePropertyCfg(&again), 0);
  EXPECT_GT(cam.Count(FakeCamera::Op::kReadEE), 0u);
  // Compared with the EEPROM and not with prop, because after a partial write only the camera
  // knows which bytes arrived.
  EXPECT_EQ(0, std::memcmp(&again, &cam.eeprom[0x3800 + 248], sizeof again));
}

TEST(StorageEeprom, SensorTypeOfLayout0FollowsTheDeviceId) {
  FakeCamera cam(0x1201);
  auto s = CStorageData::MakeInstance(&cam, nullptr);
  SensorTypeE type = SENSOR_IMX290C;
  cam.faults.push_back({FakeCamera::Op::kReadEE, 0, 0x10000, CAMERA_STATUS_IO_ERROR, 0, 1});
  // A read error shows up here as the general failure status and not as the device's own, unlike
  // in the other EEPROM getters. The caller's variable keeps its value.
  EXPECT_EQ(s->GetSensorType(&type), CAMERA_STATUS_FAILED);
  EXPECT_EQ(type, SENSOR_IMX290C);
  // A blank EEPROM reads 0xFFFF in the low half: no sensor of that number.
  ASSERT_EQ(s->GetSensorType(&type), 0);
  // An unknown sensor number is no error: the call returns 0 and the type is set to 0.
  EXPECT_EQ(static_cast<int>(type), 0);
  cam.calls.clear();
  EXPECT_EQ(s->SetSensorType(SENSOR_IMX290C), CAMERA_STATUS_NOT_SUPPORTED);
  // The refusal comes before any access to the camera.
  EXPECT_TRUE(cam.calls.empty());
}

TEST(StorageEeprom, UserDataMovesInPiecesOf512) {
  FakeCamera cam(0x1201);
  auto s = CStorageData::MakeInstance(&cam, nullptr);
  // 1300 bytes split into 512 + 512 + 276. Starting at 15000 they end at 16300, inside the
  // 16384-byte area.
  std::vector<uint8_t> data(1300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  cam.calls.clear();
  ASSERT_EQ(s->WriteDevUserData(15000, data.data(), 1300), 0);
  const auto w = cam.CallsOf(FakeCamera::Op::kWriteEE);
  ASSERT_EQ(w.size(), 3u);
  // The user area starts 1024 bytes after the base 0x3800, so user offset 15000 is EEPROM address
  // 14336 + 1024 + 15000 = 30360.
  EXPECT_EQ(w[0].address, 0x3800u + 1024 + 15000);
  EXPECT_EQ(w[0].len, 512u);
  EXPECT_EQ(w[1].address, 0x3800u + 1024 + 15512);
  EXPECT_EQ(w[2].len, 276u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), cam.eeprom.begin() + 0x3800 + 1024 + 15000));

  // The first failing piece ends the call with its status.
  cam.faults.push_back({FakeCamera::Op::kReadEE, 0, 0x10000, CAMERA_STATUS_IO_ERROR, 1});
  cam.calls.clear();
  std::vector<uint8_t> got(1300);
  EXPECT_EQ(s->ReadDevUserData(15000, got.data(), 1300), CAMERA_STATUS_IO_ERROR);
  // The first piece passes and the second fails. A count of 3 would mean that reading went on
  // after the error.
  EXPECT_EQ(cam.Count(FakeCamera::Op::kReadEE), 2u);
}

// -------------------------------------------------------------- flash layouts

TEST(StorageFlash, BuilderImagesDecodeFieldByField) {
  for (const auto& c : kFlashCases) {
    SCOPED_TRACE(c.name);
    const auto id = SampleIdentity();
    std::vector<uint8_t> user{1, 2, 3, 4, 5};
    FakeCamera cam(DevTypeOf(c.kind));
    cam.flash = tavo_sim::FlashImageBuilder(c.kind).Identity(id).UserData(100, user).Build();
    auto s = OpenFlash(cam, c.kind);
    ASSERT_NE(s, nullptr);
    // Each of the three flash classes derives from CFlashData. Later tests rely on this when they
    // use static_cast to reach the dirty flags.
    auto* flash = dynamic_cast<CFlashData*>(s.get());
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->Map().cfgAddress, c.cfg);
    EXPECT_EQ(flash->Map().paramAddress, c.param);
    EXPECT_EQ(flash->Map().userDataAddress, c.user);
    EXPECT_EQ(s->GetDevUserDataSize(), c.userSize);
    // Exactly one read of each record.
    EXPECT_EQ(cam.Count(FakeCamera::Op::kRead, c.cfg), 1u);
    // The reads take in the whole record with its zero tail: 1024 bytes for the 872-byte
    // configuration struct, 256 bytes for the 108-byte parameter struct.
    EXPECT_EQ(cam.CallsOf(FakeCamera::Op::kRead).at(0).len, 1024u);
    EXPECT_EQ(cam.CallsOf(FakeCamera::Op::kRead).at(1).len, 256u);
    EXPECT_EQ(cam.Writes(), 0u);

    char text[32];
    ASSERT_EQ(s->GetDevFriendlyName(text), 0);
    EXPECT_EQ(Text(text), id.friendlyName);
    ASSERT_EQ(s->GetDevProductSeries(text), 0);
    EXPECT_EQ(Text(text), id.productSeries);
    ASSERT_EQ(s->GetDevProductName(text), 0);
    EXPECT_EQ(Text(text), id.productName);
    ASSERT_EQ(s->GetDevDevicePortType(text), 0);
    EXPECT_EQ(Text(text), id.portType);
    unsigned v = 0;
    ASSERT_EQ(s->GetDevDeviceID(&v), 0);
    EXPECT_EQ(v, id.deviceId);
    ASSERT_EQ(s->GetDevDeviceMonoCfg(&v), 0);
    EXPECT_EQ(v, id.monoCfg);
    SensorTypeE type{};
    ASSERT_EQ(s->GetSensorType(&type), 0);
    EXPECT_EQ(type, SENSOR_IMX290C);
    CameraProperty_Tag prop;
    ASSERT_EQ(s->GetDevicePropertyCfg(&prop), 0);
    EXPECT_EQ(0, std::memcmp(&prop, id.property.bytes.data(), sizeof prop));
    EXPECT_EQ(prop.iWritten, 1);
    EXPECT_EQ(prop.iLayoutVersion, 4106);
    unsigned char sn[32];
    // Level 0 is left out because the GigE classes return only 15 of its 24 characters. It is
    // tested separately with the expected length for each map.
    for (int level = 1; level < 3; ++level) {
      ASSERT_EQ(s->GetDevSN(sn, level), 0);
      EXPECT_EQ(0, std::memcmp(sn, Serial(id.serial[level]).data(), 32));
    }
    std::vector<uint8_t> got(5);
    ASSERT_EQ(s->ReadDevUserData(100, got.data(), 5), 0);
    EXPECT_EQ(got, user);
  }
}

TEST(StorageFlash, WrittenBlocksMatchTheBuilderByteForByte) {
  for (const auto& c : kFlashCases) {
    SCOPED_TRACE(c.name);
    // Start from another camera's identity and store the sample one.
    auto old = SampleIdentity();
    old.serial[0] = "OLD";
    // The old texts are longer than the new ones. If a setter left the end of an old text in its
    // field, the byte comparison with a fresh record would fail.
    old.friendlyName = "old name that is longer";
    old.productName = "OLD-PRODUCT-NAME-LONGER";
    old.property = tavo_sim::PropertyImage::Factory(0xAA310001);
    FakeCamera cam(DevTypeOf(c.kind));
    cam.flash = tavo_sim::FlashImageBuilder(c.kind).Identity(old).Build();
    auto s = OpenFlash(cam, c.kind);
    ASSERT_NE(s, nullptr);

    const auto id = SampleIdentity();
    // From here to the property block, the setters change only the copy in memory. Nothing reaches
    // the flash until the serial number of level 1 is set.
    ASSERT_EQ(s->SetDevSN(Serial(id.serial[0]).data(), 0), 0);
    ASSERT_EQ(s->SetDevProductSeries(id.productSeries.c_str()), 0);
    ASSERT_EQ(s->SetDevProductName(id.productName.c_str()), 0);
    ASSERT_EQ(s->SetDevDevicePortType(id.portType.c_str()), 0);
    ASSERT_EQ(s->SetDevDeviceID(id.deviceId), 0);
    ASSERT_EQ(s->SetDevDeviceMonoCfg(id.monoCfg), 0);
    ASSERT_EQ(s->SetSensorType(static_cast<SensorTypeE>(id.sensorType)), 0);
    const auto prop = PropertyOf(id.property);
    ASSERT_EQ(s->SetDevicePropertyCfg(&prop), 0);
    // The first parameter setter. It writes the pending configuration block and then its own, so
    // no explicit Flush is needed before the flash is compared.
    ASSERT_EQ(s->SetDevSN(Serial(id.serial[1]).data(), 1), 0);
    ASSERT_EQ(s->SetDevSN(Serial(id.serial[2]).data(), 2), 0);
    ASSERT_EQ(s->SetDevFriendlyName(id.friendlyName.c_str()), 0);

    // The records are encoded directly from the sample identity and know nothing of the old one,
    // so equality covers the padding, the checksums and the tail as well.
    const auto cfgRecord = tavo_sim::EncodeCfgRecord(id);
    const auto paramRecord = tavo_sim::EncodeParamRecord(id);
    EXPECT_TRUE(std::equal(cfgRecord.begin(), cfgRecord.end(), cam.flash.begin() + c.cfg));
    EXPECT_TRUE(std::equal(paramRecord.begin(), paramRecord.end(), cam.flash.begin() + c.param));
    const auto cfg = tavo_sim::ReadCfgFromFlash(cam.flash, c.kind);
    EXPECT_TRUE(cfg.Valid());
    EXPECT_TRUE(cfg.tailZero);
    EXPECT_EQ(cfg.productName, id.productName);
    EXPECT_EQ(cfg.sensorType, 14u);
    EXPECT_EQ(cfg.property.Word(516), 0xAA310003u);
    const auto param = tavo_sim::ReadParamFromFlash(cam.flash, c.kind);
    EXPECT_TRUE(param.Valid());
    EXPECT_TRUE(param.tailZero);
    EXPECT_EQ(param.friendlyName, id.friendlyName);
    // The rest of each erase unit stays erased.
    EXPECT_TRUE(std::all_of(cam.flash.begin() + c.cfg + 1024, cam.flash.begin() + c.cfg + 4096,
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(StorageFlash, ConfigSettersWaitForTheNextParameterSetter) {
  for (const auto& c : kFlashCases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam(DevTypeOf(c.kind));
    cam.flash = tavo_sim::FlashImageBuilder(c.kind).Identity(SampleIdentity()).Build();
    auto s = OpenFlash(cam, c.kind);
    cam.calls.clear();
    // Level 0 changes the copy at once and writes nothing.
    const auto sn = Serial("NEW-SERIAL");
    ASSERT_EQ(s->SetDevSN(sn.data(), 0), 0);
    unsigned char out[32];
    ASSERT_EQ(s->GetDevSN(out, 0), 0);
    // Reading the buffer as a C string needs the terminator. The text has 10 characters, below the
    // 15-character limit of the GigE classes, so all maps give the same result.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "NEW-SERIAL");
    EXPECT_EQ(cam.Writes(), 0u);
    EXPECT_TRUE(static_cast<CFlashData*>(s.get())->CfgDirty());
    // The friendly name writes both blocks, the configuration block first.
    ASSERT_EQ(s->SetDevFriendlyName("renamed"), 0);
    const auto erases = cam.CallsOf(FakeCamera::Op::kErase);
    ASSERT_FALSE(erases.empty());
    EXPECT_EQ(erases.front().address, c.cfg);
    // The parameter block comes last, so a configuration write that fails can stop the sequence
    // before the parameter sector is erased.
    EXPECT_EQ(erases.back().address, c.param);
    // The 4 MB map always writes its configuration block three times.
    EXPECT_EQ(cam.Count(FakeCamera::Op::kErase, c.cfg), c.kind == FlashMapKind::kGige4M ? 3u : 1u);
    // The threefold writing applies to the configuration block only; the parameter block is
    // written once on each map.
    EXPECT_EQ(cam.Count(FakeCamera::Op::kErase, c.param), 1u);
    EXPECT_FALSE(static_cast<CFlashData*>(s.get())->CfgDirty());
    EXPECT_EQ(tavo_sim::ReadCfgFromFlash(cam.flash, c.kind).serial0, sn);
    EXPECT_EQ(tavo_sim::ReadParamFromFlash(cam.flash, c.kind).friendlyName, "renamed");
    // A clean Flush writes nothing.
    cam.calls.clear();
    EXPECT_EQ(s->Flush(), 0);
    EXPECT_EQ(cam.Writes(), 0u);
  }
}

TEST(StorageFlash, DirtyBlocksAreFlushedBeforeTheObjectGoes) {
  FakeCamera cam(0x1301);
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3).Identity(SampleIdentity()).Build();
  {
    auto s = OpenFlash(cam, FlashMapKind::kUsb3);
    ASSERT_EQ(s->SetDevProductName("closing"), 0);
    ASSERT_EQ(s->SetSensorType(SENSOR_IMX290C_BRENN), 0);
  }
  // Read after the inner scope has ended. The setters above only changed the copy, so the new
  // values can only have come from the flush in the destructor.
  const auto cfg = tavo_sim::ReadCfgFromFlash(cam.flash, FlashMapKind::kUsb3);
  EXPECT_TRUE(cfg.Valid());
  EXPECT_EQ(cfg.productName, "closing");
  EXPECT_EQ(cfg.sensorType, 13u);

  // A flush that fails at close is logged.
  tavo_test::LogCapture log;
  {
    auto s = OpenFlash(cam, FlashMapKind::kUsb3);
    ASSERT_EQ(s->SetDevProductName("lost"), 0);
    // The fault is added while the object still has an unsaved change, so it hits the closing
    // flush. A destructor cannot return a status, which leaves the log as the place where the loss
    // shows.
    cam.faults.push_back({FakeCamera::Op::kWrite});
  }
  EXPECT_TRUE(log.Contains("\"flash flush at close failed -13\\n\""));
}

TEST(StorageFlash, FailedFlushIsReportedAndKeepsTheBlockDirty) {
  for (const auto& c : kFlashCases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam(DevTypeOf(c.kind));
    cam.flash = tavo_sim::FlashImageBuilder(c.kind).Identity(SampleIdentity()).Build();
    auto s = OpenFlash(cam, c.kind);
    auto* flash = static_cast<CFlashData*>(s.get());
    // Every write of the config block fails: SetDevSN at level 1 reports it
    // and the parameter block is not written behind a broken config block.
    ASSERT_EQ(s->SetDevProductSeries("series 2"), 0);
    // The window covers just the configuration sector. Its end is exclusive, so the parameter
    // block at c.cfg + 4096 would still be writable if the code tried.
    cam.faults.push_back({FakeCamera::Op::kWrite, c.cfg, c.cfg + 4096, CAMERA_STATUS_COMM_ERROR});
    EXPECT_EQ(s->SetDevSN(Serial("SN1-new").data(), 1), CAMERA_STATUS_COMM_ERROR);
    EXPECT_TRUE(flash->CfgDirty());
    // The new serial number is kept in the copy although the call failed, and the flag stays set
    // so that a later Flush can store it.
    EXPECT_TRUE(flash->ParamDirty());
    // Without an erase, the old parameter block is still complete in the flash.
    EXPECT_EQ(cam.Count(FakeCamera::Op::kErase, c.param), 0u);
    // The next Flush writes both again.
    cam.faults.clear();
    EXPECT_EQ(s->Flush(), 0);
    EXPECT_FALSE(flash->CfgDirty());
    EXPECT_FALSE(flash->ParamDirty());
    EXPECT_EQ(tavo_sim::ReadCfgFromFlash(cam.flash, c.kind).productSeries, "series 2");
    EXPECT_EQ(tavo_sim::ReadParamFromFlash(cam.flash, c.kind).serial1, Serial("SN1-new"));
  }
}

TEST(StorageFlash, WritesAreVerifiedAndRetried) {
  // Each attempt erases the sector again, because a write cannot set cleared bits. The erases
  // therefore count the attempts: n corrupted writes followed by a good one take n + 1.
  struct Row {
    const char* name;
    int corruptWrites;
    int expect;
    size_t cfgErases;  // small map
  };
  const Row rows[] = {
      {"first write corrupted, second attempt good", 1, 0, 2},
      {"two corrupted, third attempt good", 2, 0, 3},
      // Every attempt of every pass reads back different: never success.
      {"always corrupted", 1000, CAMERA_STATUS_FAILED, 9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCamera cam(0x2001);
    cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kGige).Identity(SampleIdentity()).Build();
    auto s = OpenFlash(cam, FlashMapKind::kGige);
    ASSERT_EQ(s->SetDevProductName("verified"), 0);
    cam.calls.clear();
    cam.corruptWrites = r.corruptWrites;
    // In the last row each device call succeeds and only the comparison fails, so the result is
    // the general failure status and not a device error.
    EXPECT_EQ(s->Flush(), r.expect);
    EXPECT_EQ(cam.Count(FakeCamera::Op::kErase, 0x58000), r.cfgErases);
    EXPECT_EQ(static_cast<CFlashData*>(s.get())->CfgDirty(), r.expect != 0);
    // After the last row the block is still dirty and the object tries to write it once more when
    // it is destroyed. With the corruption switched off, that flush can succeed.
    cam.corruptWrites = 0;
  }
}

TEST(StorageFlash, BrokenParameterBlockIsReplacedByTheDefaultInMemory) {
  struct Row {
    const char* name;
    FlashMapKind kind;
    std::function<void(tavo_sim::FlashImageBuilder&)> damage;
    const char* log;
  };
  const Row rows[] = {
      {"one byte changed", FlashMapKind::kUsb3,
       [](tavo_sim::FlashImageBuilder& b) { b.ParamFault(BlockFault::kFlippedByte); },
       "[ReadAll "},
      {"bad checksum", FlashMapKind::kGige,
       [](tavo_sim::FlashImageBuilder& b) { b.ParamFault(BlockFault::kBadChecksum); },
       "[ReadAll "},
      {"bad magic", FlashMapKind::kGige4M,
       [](tavo_sim::FlashImageBuilder& b) { b.ParamFault(BlockFault::kBadMagic); }, "[ReadAll "},
      {"erased", FlashMapKind::kUsb3, [](tavo_sim::FlashImageBuilder& b) { b.WithoutParam(); },
       "[ReadAll "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    tavo_test::LogCapture log;
    auto id = SampleIdentity();
    id.productName = std::string(32, 'P');  // fills its field, no terminator
    FakeCamera cam(DevTypeOf(r.kind));
    tavo_sim::FlashImageBuilder b(r.kind);
    b.Identity(id);
    r.damage(b);
    cam.flash = b.Build();
    // The builder keeps at most 31 characters of a text; store all 32.
    const unsigned cfgAt = tavo_sim::AddressesOf(r.kind).cfg;
    // The product name starts at offset 72 of the block, so this is the last of its 32 bytes and
    // leaves no room for a terminator.
    cam.flash[cfgAt + 72 + 31] = 'P';
    // A zero byte became 0x50, which raises the byte sum by 0x50. Taking the same amount from the
    // checksum byte keeps the total at 0xFF; otherwise the configuration block would be refused
    // and no object made.
    cam.flash[cfgAt + 864] = static_cast<uint8_t>(cam.flash[cfgAt + 864] - 'P');
    const auto before = cam.flash;
    auto s = OpenFlash(cam, r.kind);
    ASSERT_NE(s, nullptr);
    const std::string text = r.kind == FlashMapKind::kUsb3
                                 ? "\"flash param error, use default param\\n\""
                                 : "\"gige flash param error, use default param\\n\"";
    // Exactly one message for each opening, although a broken block may have been read more than
    // once.
    ASSERT_EQ(log.Count(text), 1u);
    for (const auto& line : log.Lines())
      if (line.find(text) != std::string::npos) {
        // rfind with position 0 can match only at the start of the line, so this checks the
        // prefix.
        EXPECT_EQ(line.rfind(r.log, 0), 0u) << line;
      }
    char name[32];
    ASSERT_EQ(s->GetDevFriendlyName(name), 0);
    // The default takes its friendly name from the product name, cut to 31 characters so that a
    // terminator fits. The serial number of level 1 starts empty.
    EXPECT_EQ(Text(name), std::string(31, 'P'));
    unsigned char sn[32];
    ASSERT_EQ(s->GetDevSN(sn, 1), 0);
    EXPECT_EQ(sn[0], 0);
    // Not written until the next parameter setter.
    EXPECT_EQ(cam.flash, before);
    // Being clean, the default is not written when the object closes either. Opening and closing a
    // camera with a broken block leaves its flash unchanged.
    EXPECT_FALSE(static_cast<CFlashData*>(s.get())->ParamDirty());
    // Setting the serial number stores the whole parameter block, which also makes the default
    // friendly name permanent, as the last check shows.
    ASSERT_EQ(s->SetDevSN(Serial("S1").data(), 1), 0);
    const auto param = tavo_sim::ReadParamFromFlash(cam.flash, r.kind);
    EXPECT_TRUE(param.Valid());
    EXPECT_EQ(param.friendlyName, std::string(31, 'P'));
  }
}

TEST(StorageFlash, ReadAllReReadsBothBlocks) {
  FakeCamera cam(0x1301);
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3).Identity(SampleIdentity()).Build();
  auto s = OpenFlash(cam, FlashMapKind::kUsb3);
  // This change is only in memory. ReadAll replaces the copy without saving it first, so a caller
  // who wants to keep pending changes must call Flush before.
  ASSERT_EQ(s->SetDevProductName("discarded"), 0);
  auto other = SampleIdentity();
  other.productName = "REPLACED";
  other.friendlyName = "replaced too";
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3).Identity(other).Build();
  ASSERT_EQ(s->ReadAll(), 0);
  char text[32];
  ASSERT_EQ(s->GetDevProductName(text), 0);
  EXPECT_EQ(Text(text), "REPLACED");
  ASSERT_EQ(s->GetDevFriendlyName(text), 0);
  EXPECT_EQ(Text(text), "replaced too");
  // The flag is cleared together with the copy. If it stayed set, the next flush would rewrite a
  // block that has not been changed.
  EXPECT_FALSE(static_cast<CFlashData*>(s.get())->CfgDirty());
  // An unreadable config block returns its status and leaves the copies zeroed.
  cam.faults.push_back({FakeCamera::Op::kRead, 0x10000, 0x10001, CAMERA_STATUS_IO_ERROR});
  EXPECT_EQ(s->ReadAll(), CAMERA_STATUS_IO_ERROR);
  // The zeroed copy has no magic, so the object can be recognised as unusable. The text getter
  // below still succeeds and gives an empty text.
  EXPECT_EQ(static_cast<CFlashData*>(s.get())->CheckMagic(), CAMERA_STATUS_FAILED);
  ASSERT_EQ(s->GetDevProductName(text), 0);
  EXPECT_EQ(Text(text), "");
}

TEST(StorageFlash, GigeSerialNumbersKeep15And31Characters) {
  auto id = SampleIdentity();
  id.serial[0] = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
  id.serial[1] = std::string(32, 'S');    // fills its field
  for (auto kind : {FlashMapKind::kGige, FlashMapKind::kGige4M, FlashMapKind::kUsb3}) {
    FakeCamera cam(DevTypeOf(kind));
    cam.flash = tavo_sim::FlashImageBuilder(kind).Identity(id).Build();
    auto s = OpenFlash(cam, kind);
    unsigned char out[32];
    // A filler that occurs in none of the serial numbers shows which bytes the getter wrote.
    std::memset(out, 0x7E, sizeof out);
    ASSERT_EQ(s->GetDevSN(out, 0), 0);
    if (kind == FlashMapKind::kUsb3) {
      // USB 3.0 copies the 32 bytes whole.
      EXPECT_EQ(0, std::memcmp(out, Serial(id.serial[0]).data(), 32));
      // A full field comes back without a terminator here, so callers of this class must not treat
      // the buffer as a C string.
      ASSERT_EQ(s->GetDevSN(out, 1), 0);
      EXPECT_EQ(0, std::memcmp(out, Serial(id.serial[1]).data(), 32));
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "ABCDEFGHIJKLMNO");
    // Fifteen characters and the terminator make 16 bytes written in all for level 0.
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[16], 0x7E);  // the rest of the buffer is left alone
    std::memset(out, 0x7E, sizeof out);
    ASSERT_EQ(s->GetDevSN(out, 1), 0);
    // The stored field has 32 characters. The last one gives way to the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), std::string(31, 'S'));
    ASSERT_EQ(s->GetDevSN(out, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), id.serial[2]);
  }
}

TEST(StorageFlash, TextFieldsReadBackTerminated) {
  auto id = SampleIdentity();
  FakeCamera cam(0x1301);
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3).Identity(id).Build();
  // A camera whose port-type field holds 32 characters and no terminator.
  std::fill_n(cam.flash.begin() + 0x10000 + 104, 32, 'T');
  // The checksum byte is part of the sum and must be zero while the new value is computed.
  cam.flash[0x10000 + 864] = 0;
  cam.flash[0x10000 + 864] =
      static_cast<uint8_t>(~tavo_sim::ByteSum(&cam.flash[0x10000], 872));
  // The sum and its complement add up to 0xFF: a sum of 0x34, for example, needs the checksum
  // 0xCB. Without this correction the changed block would be refused.
  auto s = OpenFlash(cam, FlashMapKind::kUsb3);
  ASSERT_NE(s, nullptr);
  char out[32];
  std::memset(out, 0x7E, sizeof out);
  ASSERT_EQ(s->GetDevDevicePortType(out), 0);
  EXPECT_EQ(std::string(out, 31), std::string(31, 'T'));
  EXPECT_EQ(out[31], 0);
  // A stored text: the text and its terminator, at most 32 bytes.
  ASSERT_EQ(s->SetDevDevicePortType(std::string(40, 'U').c_str()), 0);
  ASSERT_EQ(s->SetDevProductName("ab"), 0);
  // These setters change only the configuration copy, so the flash has to be flushed before it is
  // read.
  ASSERT_EQ(s->Flush(), 0);
  const auto cfg = tavo_sim::ReadCfgFromFlash(cam.flash, FlashMapKind::kUsb3);
  // The setter stores 32 letters without a terminator, although the getter gives back at most 31
  // of them.
  EXPECT_EQ(cfg.portType, std::string(32, 'U'));
  EXPECT_EQ(cfg.productName, "ab");
  // The bytes after "ab" are cleared up to the next field at offset 104, so nothing of the longer
  // old name is left. The EEPROM setter does not clear its field in this way.
  EXPECT_TRUE(std::all_of(cam.flash.begin() + 0x10000 + 72 + 2, cam.flash.begin() + 0x10000 + 104,
                          [](uint8_t b) { return b == 0; }));
}

// ------------------------------------------------------------------ user data

TEST(StorageUserData, BoundsWithoutWrapAround) {
  // 4090 + 6 is 4096 and fits, 4091 + 6 does not. In 32 bits 0xFFFFFFFF + 2 wraps to 1 and
  // 0xFFFFF000 + 0x2000 wraps to 4096, so a check on the plain sum would let both through.
  struct Row {
    unsigned offset;
    // Signed, so zero and negative lengths have to be refused before any conversion to unsigned.
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int.
    int len;
    bool nullData;
    int expect;
  };
  // Rows for the 4096-byte area of the small GigE map; the other classes
  // check the same against their own sizes.
  const Row rows[] = {
      {4090, 6, false, 0},
      {4091, 6, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0xFFFFFFFF, 2, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0xFFFFF000, 0x2000, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0, 0, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0, -1, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0, -2147483647 - 1, false, CAMERA_STATUS_PARAMETER_INVALID},
      {0, 4, true, CAMERA_STATUS_PARAMETER_INVALID},
      {0, 4096, false, 0},
  };
  FakeCamera cam(0x2001);
  cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kGige).Identity(SampleIdentity()).Build();
  auto s = OpenFlash(cam, FlashMapKind::kGige);
  std::vector<uint8_t> buf(0x2000, 0x5A);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.len));
    uint8_t* data = r.nullData ? nullptr : buf.data();
    cam.calls.clear();
    EXPECT_EQ(s->ReadDevUserData(r.offset, data, r.len), r.expect);
    // The read has just filled the buffer, so an accepted row writes the same bytes back to the
    // place they came from.
    EXPECT_EQ(s->WriteDevUserData(r.offset, data, r.len), r.expect);
    if (r.expect != 0) {
      // The arguments are judged before the camera is touched, so a refused write cannot have
      // erased anything.
      EXPECT_TRUE(cam.calls.empty());
    }
  }
  // The other classes, at the last byte of their areas.
  for (auto kind : {FlashMapKind::kUsb3, FlashMapKind::kGige4M}) {
    FakeCamera other(DevTypeOf(kind));
    other.flash = tavo_sim::FlashImageBuilder(kind).Identity(SampleIdentity()).Build();
    auto o = OpenFlash(other, kind);
    const unsigned size = static_cast<unsigned>(o->GetDevUserDataSize());
    EXPECT_EQ(o->ReadDevUserData(size - 1, buf.data(), 1), 0);
    EXPECT_EQ(o->ReadDevUserData(size, buf.data(), 1), CAMERA_STATUS_PARAMETER_INVALID);
  }
  FakeCamera eeprom(0x1201);
  auto e = CStorageData::MakeInstance(&eeprom, nullptr);
  EXPECT_EQ(e->ReadDevUserData(16383, buf.data(), 1), 0);
  // The first byte would fit but the second would not: 16383 + 2 is one more than 16384. The whole
  // call is refused instead of being shortened.
  EXPECT_EQ(e->WriteDevUserData(16383, buf.data(), 2), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST(StorageUserData, FlashWritesLeaveEveryOtherByteAsItWas) {
  for (const auto& c : kFlashCases) {
    SCOPED_TRACE(c.name);
    // At most three erase units are filled, enough for the test across a boundary. The small GigE
    // area has only 4096 bytes and is filled completely.
    std::vector<uint8_t> area(static_cast<size_t>(std::min(c.userSize, 12288)));
    for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i * 13 + 1);
    FakeCamera cam(DevTypeOf(c.kind));
    cam.flash = tavo_sim::FlashImageBuilder(c.kind).Identity(SampleIdentity()).UserData(0, area).Build();
    auto s = OpenFlash(cam, c.kind);
    // A model of the whole flash. Each write is repeated on it, and comparing all 4 MiB shows
    // damage anywhere, including the configuration and parameter blocks.
    auto expect = cam.flash;

    const std::vector<uint8_t> ten{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    cam.calls.clear();
    ASSERT_EQ(s->WriteDevUserData(100, ten.data(), 10), 0);
    std::copy(ten.begin(), ten.end(), expect.begin() + c.user + 100);
    EXPECT_EQ(cam.flash, expect);
    // Ten bytes at offset 100 lie in one sector. It has to be read, erased and written back with
    // the new bytes in it, since the erase also clears its other 4086 bytes.
    EXPECT_EQ(cam.Count(FakeCamera::Op::kErase), 1u);
    for (const auto& w : cam.CallsOf(FakeCamera::Op::kWrite)) EXPECT_LE(w.len, 512u);
    for (const auto& rd : cam.CallsOf(FakeCamera::Op::kRead)) EXPECT_LE(rd.len, 512u);

    // The small GigE area is a single sector and has no boundary to cross.
    if (c.userSize < 8192) continue;
    // Across an erase-unit boundary.
    std::vector<uint8_t> span(600, 0xA5);
    // Offsets 3796 to 4395: 300 bytes at the end of the first sector and 300 at the start of the
    // second.
    ASSERT_EQ(s->WriteDevUserData(4096 - 300, span.data(), 600), 0);
    std::copy(span.begin(), span.end(), expect.begin() + c.user + 4096 - 300);
    EXPECT_EQ(cam.flash, expect);
    std::vector<uint8_t> got(600);
    ASSERT_EQ(s->ReadDevUserData(4096 - 300, got.data(), 600), 0);
    EXPECT_EQ(got, span);
  }
}

TEST(StorageUserData, AFailedFlashWriteStaysInsideItsEraseUnit) {
  // Three units of user data; the write covers the end of unit 0 and the
  // start of unit 1, unit 2 is outside the window.
  std::vector<uint8_t> area(3 * 4096);
  for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(i ^ 0x3C);
  // 0x15000 is the start of the USB 3.0 user data, so unit 1 begins at 0x16000.
  const unsigned unit1 = 0x15000 + 4096;
  struct Row {
    const char* name;
    FakeCamera::Fault fault;
    int expect;
    bool unit1Written;  // false: unit 1 holds its old bytes
    bool unit1Checked;  // false: unit 1 was erased and could not be written
  };
  // In the transient case two writes into unit 1 pass and the third fails, so the unit has been
  // erased and partly written by then. Recovery has to start again from the erase and still know
  // the old bytes.
  const Row rows[] = {
      // A write into unit 1 fails once: that unit is erased and written again.
      {"transient write failure", {FakeCamera::Op::kWrite, unit1, unit1 + 4096, -13, 2, 1}, 0,
       true, true},
      // Unit 1 can never be written: unit 0 is complete, the call fails.
      {"permanent write failure", {FakeCamera::Op::kWrite, unit1, unit1 + 4096, -13}, -13, false,
       false},
      // Reading unit 1 fails: it is never erased.
      {"read failure", {FakeCamera::Op::kRead, unit1, unit1 + 4096, -13}, -13, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCamera cam(0x1301);
    cam.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3)
                    .Identity(SampleIdentity())
                    .UserData(0, area)
                    .Build();
    auto s = OpenFlash(cam, FlashMapKind::kUsb3);
    // Added after opening, and its window lies inside the user data, so it does not affect the
    // reading of the blocks.
    cam.faults.push_back(r.fault);
    std::vector<uint8_t> data(1000, 0x11);
    // Offsets 3596 to 4595, which puts 500 bytes into each of the first two units.
    EXPECT_EQ(s->WriteDevUserData(4096 - 500, data.data(), 1000), r.expect);
    // Lifted before reading back, or the permanent faults would also hit the check itself.
    cam.faults.clear();
    std::vector<uint8_t> got(area.size());
    ASSERT_EQ(s->ReadDevUserData(0, got.data(), static_cast<int>(got.size())), 0);
    auto expect = area;
    // Expected in each row, even where the call fails: the units are handled in ascending order
    // and unit 0 is finished before unit 1 is touched. A failed call can therefore have stored
    // part of the data.
    std::fill_n(expect.begin() + 4096 - 500, 500, 0x11);
    if (r.unit1Written) std::fill_n(expect.begin() + 4096, 500, 0x11);
    EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + 4096, got.begin()));
    if (r.unit1Checked) {
      EXPECT_TRUE(std::equal(expect.begin() + 4096, expect.begin() + 8192, got.begin() + 4096));
    }
    // Unit 2 must hold its old bytes in each row, whatever happened to the unit before it.
    EXPECT_TRUE(std::equal(expect.begin() + 8192, expect.end(), got.begin() + 8192));
  }
}

// ---------------------------------------------------------------- null inputs

TEST(StorageArguments, NullBuffersAndBadLevelsAreRefused) {
  FakeCamera usb2(0x1201);
  FakeCamera usb3(0x1301);
  usb3.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kUsb3).Identity(SampleIdentity()).Build();
  FakeCamera gige(0x2001);
  gige.flash = tavo_sim::FlashImageBuilder(FlashMapKind::kGige).Identity(SampleIdentity()).Build();
  // Declared after the cameras, so the objects are destroyed first and never outlive the memory
  // they write to. The three cover the EEPROM, USB 3.0 and small GigE classes.
  std::unique_ptr<CStorageData> all[] = {CStorageData::MakeInstance(&usb2, nullptr),
                                         CStorageData::MakeInstance(&usb3, nullptr),
                                         CStorageData::MakeInstance(&gige, "v1.0")};
  const int kInvalid = CAMERA_STATUS_PARAMETER_INVALID;
  for (auto& s : all) {
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(typeid(*s).name());
    // A valid buffer, so that in the level checks only the level can be the reason for the
    // refusal.
    unsigned char sn[32] = {};
    EXPECT_EQ(s->GetDevSN(nullptr, 0), kInvalid);
    EXPECT_EQ(s->SetDevSN(nullptr, 0), kInvalid);
    // One below and one above the valid range of 0 to 2, and the largest int.
    for (int level : {-1, 3, 0x7FFFFFFF}) {
      EXPECT_EQ(s->GetDevSN(sn, level), kInvalid);
      EXPECT_EQ(s->SetDevSN(sn, level), kInvalid);
    }
    EXPECT_EQ(s->GetDevFriendlyName(nullptr), kInvalid);
    EXPECT_EQ(s->SetDevFriendlyName(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevProductName(nullptr), kInvalid);
    EXPECT_EQ(s->SetDevProductName(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevProductSeries(nullptr), kInvalid);
    EXPECT_EQ(s->SetDevProductSeries(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevDevicePortType(nullptr), kInvalid);
    EXPECT_EQ(s->SetDevDevicePortType(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevDeviceID(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevDeviceMonoCfg(nullptr), kInvalid);
    EXPECT_EQ(s->GetSensorType(nullptr), kInvalid);
    EXPECT_EQ(s->GetDevicePropertyCfg(nullptr), kInvalid);
    EXPECT_EQ(s->SetDevicePropertyCfg(nullptr), kInvalid);
    // After all the refused calls the object still works and can read its camera again.
    EXPECT_EQ(s->ReadAll(), 0);
  }
}

TEST(StorageArguments, DeviceErrorsPassUnchanged) {
  FakeCamera usb2(0x1201);
  auto s = CStorageData::MakeInstance(&usb2, nullptr);
  // Added after opening, which itself reads the EEPROM header. Reads and writes fail with
  // different codes, so each result shows which call it came from and that it was not replaced by
  // a general status.
  usb2.faults.push_back({FakeCamera::Op::kReadEE, 0, 0x10000, CAMERA_STATUS_IO_ERROR});
  usb2.faults.push_back({FakeCamera::Op::kWriteEE, 0, 0x10000, CAMERA_STATUS_TIME_OUT});
  char text[32];
  unsigned v;
  unsigned char sn[32] = {};
  EXPECT_EQ(s->GetDevFriendlyName(text), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(s->GetDevDeviceMonoCfg(&v), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(s->GetDevSN(sn, 2), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(s->SetDevDeviceID(5), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(s->SetDevFriendlyName("x"), CAMERA_STATUS_TIME_OUT);
}

TEST(StorageLayouts, FlashBlocksHaveTheirStoredSizes) {
  // The structs are the stored format. A member added or padding changed would move the fields of
  // cameras already in use, and these sizes would no longer hold.
  EXPECT_EQ(sizeof(_stFlashCfgData), 872u);
  EXPECT_EQ(sizeof(_stFlashParamData), 108u);
  // The checksum makes the byte sum of a block 0xFF.
  const auto r = tavo_sim::EncodeCfgRecord(SampleIdentity());
  EXPECT_EQ(storage::ByteSum(r.data(), 872), 0xFF);
  // The magic 0x55AA0002 in little-endian order. The parameter block has 0x55AA0001, so neither
  // block can be taken for the other.
  const std::vector<uint8_t> magic{0x02, 0x00, 0xAA, 0x55};
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), r.begin()));
  const auto p = tavo_sim::EncodeParamRecord(SampleIdentity());
  const std::vector<uint8_t> pmagic{0x01, 0x00, 0xAA, 0x55};
  EXPECT_TRUE(std::equal(pmagic.begin(), pmagic.end(), p.begin()));
  EXPECT_EQ(storage::ByteSum(p.data(), 108), 0xFF);
}

}  // namespace
