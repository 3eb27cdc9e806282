// TEST_LABELS: unit usb
// The USB vendor-request layer against the simulated camera: what each call
// puts on the wire, how replies and faults turn into status codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "UsbModelCamera.h"
#include "platform/Clock.h"
#include "tavo_camera_status.h"

using tavo_test::UsbModelCamera;
using usbsim::FaultKind;
using usbsim::FaultRule;
using usbsim::UsbCameraModel;

namespace {

using Words = std::vector<unsigned short>;

// One request as the wire carries it.
struct Wire {
  // The setup-packet fields in wire order, with the data stage in `out`. Bit 7 of `type` is the
  // direction: 0xC0 is a vendor request that reads from the camera, 0x40 one that sends to it.
  // Read requests are expected with `out` empty, and `length` then says how many bytes were asked
  // for.
  uint8_t type, request;
  uint16_t value, index, length;
  std::vector<uint8_t> out;
  bool operator==(const Wire& o) const {
    return type == o.type && request == o.request && value == o.value && index == o.index &&
           length == o.length && out == o.out;
  }
};

// GoogleTest prints both request lists through this when a comparison fails, so a mismatch can be
// read field by field. Fields are in hex, the length in decimal.
std::ostream& operator<<(std::ostream& os, const Wire& w) {
  char b[64];
  std::snprintf(b, sizeof b, "{%02x %02x v%04x i%04x l%u", w.type, w.request, w.value, w.index,
                w.length);
  os << b;
  // The cast to int makes the stream print a number rather than a character, and std::dec keeps
  // hex mode from leaking into whatever is printed next.
  for (uint8_t x : w.out) os << ' ' << std::hex << int(x) << std::dec;
  return os << '}';
}

// Reduces the model's request log to comparable values, in log order. Order and count matter to
// the callers: a repeated, extra or swapped request makes the vectors differ.
std::vector<Wire> WireOf(const UsbCameraModel& m) {
  std::vector<Wire> out;
  for (const auto& r : m.Log())
    out.push_back(Wire{r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wIndex,
                       r.setup.wLength, r.out});
  return out;
}

// Builds a rule for one request code. `times` = -1 keeps the rule in force for every matching
// request until the faults are cleared; a test that wants a limited fault changes `skip` and
// `times` on the result.
FaultRule Fault(int request, FaultKind kind, size_t replyBytes = 0, uint8_t status = 0xEE) {
  FaultRule f;
  f.request = request;
  f.kind = kind;
  f.replyBytes = replyBytes;
  f.statusByte = status;
  f.times = -1;
  return f;
}

// One call and the complete list of requests it must cause. `fpgaType` selects the board, because
// the integer-value calls are accepted or refused by board type.
struct WireCase {
  const char* name;
  int fpgaType;
  std::function<int(UsbModelCamera&)> call;
  std::vector<Wire> wire;
};

}  // namespace

// The expected values spell out the encodings. WriteFpgaReg(15, 0x13232) keeps only the low 16
// bits, 0x3232. SetIntValue(1, 80) is limited to 50, which is 0x32 in the low byte, and -3 becomes
// 0, giving 0x3200; the high byte is 0x32 both times. In a sensor register list 0xFFFF marks a
// pause, so it leaves no request of its own.
TEST(UsbRequests, EachCallPutsItsRequestsOnTheWire) {
  // These outlive the table and are captured by reference, so all cases share them. Only the
  // status and the requests are checked here; decoded output values are checked in the next test.
  unsigned char buf[64] = {};
  unsigned short u16 = 0;
  unsigned int u32 = 0;
  int i32 = 0;
  const std::vector<WireCase> cases = {
      {"GetDevType", 100, [&](UsbModelCamera& c) { return c.GetDevType(&u16); },
       {{0xC0, 0xB9, 0, 0, 2, {}}}},
      {"GetVersion", 100, [&](UsbModelCamera& c) { return c.GetVersion(&u16); },
       {{0xC0, 0xB6, 0, 0, 2, {}}}},
      {"WriteSensorReg", 100, [](UsbModelCamera& c) { return c.WriteSensorReg(0x3000, 0x12); },
       {{0xC0, 0xD0, 0x0012, 0x3000, 1, {}}}},
      {"ReadSensorReg", 100, [&](UsbModelCamera& c) { return c.ReadSensorReg(0x3001, &u16); },
       {{0xC0, 0xD1, 0, 0x3001, 3, {}}}},
      {"WriteFpgaReg sends the low half", 100,
       [](UsbModelCamera& c) { return c.WriteFpgaReg(15, 0x13232); },
       {{0xC0, 0xD6, 0x3232, 15, 1, {}}}},
      {"ReadFpgaReg", 100, [&](UsbModelCamera& c) { return c.ReadFpgaReg(129, &u32); },
       {{0xC0, 0xD7, 0, 129, 3, {}}}},
      {"SetSensorI2CCfg", 100, [](UsbModelCamera& c) { return c.SetSensorI2CCfg(0x34, 0x12); },
       {{0xC0, 0xD3, 0x1234, 0, 1, {}}}},
      {"SetFpgaI2CCfg", 100, [](UsbModelCamera& c) { return c.SetFpgaI2CCfg(0xD8, 0x21); },
       {{0xC0, 0xD8, 0x21D8, 0, 1, {}}}},
      {"I2C_send", 100,
       [&](UsbModelCamera& c) {
         // Filled when the case runs, not when the table is built: buf is shared, and an earlier
         // read case may have written over it.
         buf[0] = 1, buf[1] = 2;
         return c.I2C_send(0x0C, buf, 2);
       },
       {{0x40, 0xD4, 0x0C, 0, 2, {1, 2}}}},
      {"I2C_recv", 100, [&](UsbModelCamera& c) { return c.I2C_recv(0x0C, buf, 2); },
       {{0xC0, 0xD4, 0x0C, 0, 3, {}}}},
      {"I2C_op write", 100,
       [&](UsbModelCamera& c) {
         // Operation 3 sends its data with 0xD5 and then asks for the outcome with a one-byte 0xC2
         // read that carries the same operation number. Operation 2 does the same around a read,
         // while operation 1 sends 0xD5 alone.
         buf[0] = 9, buf[1] = 8;
         return c.I2C_op(3, buf, 2);
       },
       {{0x40, 0xD5, 3, 0, 2, {9, 8}}, {0xC0, 0xC2, 3, 0, 1, {}}}},
      {"I2C_op read", 100, [&](UsbModelCamera& c) { return c.I2C_op(2, buf, 2); },
       {{0xC0, 0xD5, 2, 0, 2, {}}, {0xC0, 0xC2, 2, 0, 1, {}}}},
      {"I2C_op other", 100, [](UsbModelCamera& c) { return c.I2C_op(1, nullptr, 0); },
       {{0x40, 0xD5, 1, 0, 0, {}}}},
      {"SetGpioDir", 100, [](UsbModelCamera& c) { return c.SetGpioDir(64, 1); },
       {{0xC0, 0xE2, 0x0140, 0, 1, {}}}},
      {"SetGpioVal", 100, [](UsbModelCamera& c) { return c.SetGpioVal(64, 1); },
       {{0xC0, 0xE0, 0x0140, 0, 1, {}}}},
      {"GetGpioVal", 100, [&](UsbModelCamera& c) { return c.GetGpioVal(65, buf); },
       {{0xC0, 0xE1, 65, 0, 1, {}}}},
      {"StartSFIFO", 100, [](UsbModelCamera& c) { return c.StartSFIFO(); },
       {{0xC0, 0xB7, 0, 0, 1, {}}}},
      {"StopSFIFO", 100, [](UsbModelCamera& c) { return c.StopSFIFO(); },
       {{0xC0, 0xB8, 0, 0, 1, {}}}},
      {"ResetDevice", 100, [](UsbModelCamera& c) { return c.ResetDevice(); },
       {{0xC0, 0xB0, 0, 0, 1, {}}}},
      {"ResetPIPO", 100, [](UsbModelCamera& c) { return c.ResetPIPO(); },
       {{0xC0, 0xBB, 0, 0, 1, {}}}},
      {"WriteEEProm", 100,
       [&](UsbModelCamera& c) {
         // memcpy with an explicit length, because the data contains a zero byte at which a string
         // copy would stop.
         std::memcpy(buf, "\x01\x00\xAA\xEE", 4);
         return c.WriteEEProm(0x3800, buf, 4);
       },
       {{0x40, 0xA9, 0x3800, 0, 4, {0x01, 0x00, 0xAA, 0xEE}}}},
      {"ReadEEProm", 100, [&](UsbModelCamera& c) { return c.ReadEEProm(0xFFFC, buf, 4); },
       {{0xC0, 0xA9, 0xFFFC, 0, 4, {}}}},
      {"FlashErase sends the address", 100,
       [](UsbModelCamera& c) { return c.FlashErase(0x12345, 0); },
       {{0x40, 0xBC, 0, 0, 4, {0x45, 0x23, 0x01, 0x00}}}},
      {"FlashRead", 100, [&](UsbModelCamera& c) { return c.FlashRead(0x12345, 16, buf); },
       {{0xC0, 0xBD, 0x0001, 0x2345, 16, {}}}},
      {"FlashWrite", 100,
       [&](UsbModelCamera& c) {
         // Flash reads and writes split the address over the setup fields: 0x12345 gives value
         // 0x0001 and index 0x2345. FlashErase instead sends the whole address as four data bytes,
         // lowest first.
         buf[0] = 0x11, buf[1] = 0x22;
         return c.FlashWrite(0x12345, 2, buf);
       },
       {{0x40, 0xBE, 0x0001, 0x2345, 2, {0x11, 0x22}}}},
      {"Reset pulses the CPU reset", 100, [](UsbModelCamera& c) { return c.Reset(); },
       {{0x40, 0xA0, 0xE600, 0, 1, {1}}, {0x40, 0xA0, 0xE600, 0, 1, {0}}}},
      {"SetIntValue(1, 80) clamps to 50", 9, [](UsbModelCamera& c) { return c.SetIntValue(1, 80); },
       {{0xC0, 0xD6, 0x3232, 15, 1, {}}}},
      {"SetIntValue(1, -3) clamps to 0", 9, [](UsbModelCamera& c) { return c.SetIntValue(1, -3); },
       {{0xC0, 0xD6, 0x3200, 15, 1, {}}}},
      {"SetIntValue(3, 8)", 9, [](UsbModelCamera& c) { return c.SetIntValue(3, 8); },
       {{0x40, 0xD4, 0x0C, 0, 2, {0x08, 0x00}}}},
      {"GetIntValue(5)", 9, [&](UsbModelCamera& c) { return c.GetIntValue(5, &i32); },
       {{0xC0, 0xD4, 0x0C, 0, 3, {}}}},
      {"WriteSensorRegs pauses, then writes", 100,
       [](UsbModelCamera& c) { return c.WriteSensorRegs(Words{0xFFFF, 5, 0x3000, 0x01}); },
       {{0xC0, 0xD0, 0x0001, 0x3000, 1, {}}}},
      {"WriteFpgaRegs", 100, [](UsbModelCamera& c) { return c.WriteFpgaRegs(std::vector<unsigned int>{19, 2, 25, 0x10001}); },
       {{0xC0, 0xD6, 2, 19, 1, {}}, {0xC0, 0xD6, 1, 25, 1, {}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new model for each case, so its log holds this case's requests and nothing from the one
    // before.
    UsbCameraModel model;
    UsbModelCamera cam(model, tc.fpgaType);
    EXPECT_EQ(tc.call(cam), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(WireOf(model), tc.wire);
  }
}

// The two bytes of each 16-bit value differ, so a swapped decode would show: 0x1234 would come
// back as 0x3412.
TEST(UsbRequests, RepliesAreDecodedLittleEndian) {
  UsbCameraModel model;
  UsbModelCamera cam(model);
  // Set in the model directly rather than through WriteFpgaReg, so the read is tested without
  // relying on the write.
  model.SetFpgaReg(77, 0x1234);
  unsigned int fpga = 0;
  ASSERT_EQ(cam.ReadFpgaReg(77, &fpga), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(fpga, 0x1234u);
  model.SetSensorReg(0x3001, 0xBEEF);
  unsigned short sensor = 0;
  ASSERT_EQ(cam.ReadSensorReg(0x3001, &sensor), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(sensor, 0xBEEF);
  unsigned short type = 0, version = 0;
  ASSERT_EQ(cam.GetDevType(&type), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(cam.GetVersion(&version), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(type, 0x1201);
  EXPECT_EQ(version, 0x1305);
  // An I2C reply is a byte string, not a number: the bytes must arrive in the order the device
  // gave them.
  model.SetI2cReply(0x0C, {0x5A, 0xA5});
  unsigned char i2c[2] = {};
  ASSERT_EQ(cam.I2C_recv(0x0C, i2c, 2), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(i2c[0], 0x5A);
  EXPECT_EQ(i2c[1], 0xA5);
  EXPECT_TRUE(cam.IsOnline());
  model.Unplug();
  EXPECT_FALSE(cam.IsOnline());
}

// Wrong status bytes, short replies and failed transfers are -13, and the
// caller's output stays as it was.
TEST(UsbRequests, BadRepliesAreIoErrorsAndLeaveOutputsAlone) {
  // `request` is the code to disturb and `replyLen` the full reply, including a status byte where
  // there is one. `call` returns the status and reports through its second argument what the
  // caller's variable holds afterwards.
  struct Case {
    const char* name;
    int request;
    size_t replyLen;
    std::function<int(UsbModelCamera&, unsigned int*)> call;
  };
  const std::vector<Case> cases = {
      {"ReadFpgaReg", 0xD7, 3, [](UsbModelCamera& c, unsigned int* out) { return c.ReadFpgaReg(3, out); }},
      {"ReadSensorReg", 0xD1, 3,
       [](UsbModelCamera& c, unsigned int* out) {
         // A marker value: if it is still there after the failed read, the output was not touched.
         unsigned short v = 0x7777;
         const int r = c.ReadSensorReg(3, &v);
         *out = v == 0x7777 ? 0x7777 : v;
         return r;
       }},
      {"GetGpioVal", 0xE1, 1,
       [](UsbModelCamera& c, unsigned int* out) {
         // A one-byte output can't hold 0x7777, so its own marker 0x77 is mapped to it, and the
         // loop below can make one check for all cases.
         unsigned char v = 0x77;
         const int r = c.GetGpioVal(3, &v);
         *out = v == 0x77 ? 0x7777 : v;
         return r;
       }},
      {"GetDevType", 0xB9, 2,
       [](UsbModelCamera& c, unsigned int* out) {
         unsigned short v = 0x7777;
         const int r = c.GetDevType(&v);
         *out = v;
         return r;
       }},
      {"I2C_recv", 0xD4, 3,
       [](UsbModelCamera& c, unsigned int* out) {
         // Two marker bytes join to 0x77 << 8 | 0x77 = 0x7777; a change to either one alters the
         // sum.
         unsigned char v[2] = {0x77, 0x77};
         const int r = c.I2C_recv(0x0C, v, 2);
         *out = static_cast<unsigned int>(v[0] << 8 | v[1]);
         return r;
       }},
      {"WriteFpgaReg", 0xD6, 1, [](UsbModelCamera& c, unsigned int*) { return c.WriteFpgaReg(3, 1); }},
      {"WriteSensorReg", 0xD0, 1, [](UsbModelCamera& c, unsigned int*) { return c.WriteSensorReg(3, 1); }},
      {"StartSFIFO", 0xB7, 1, [](UsbModelCamera& c, unsigned int*) { return c.StartSFIFO(); }},
      {"SetGpioDir", 0xE2, 1, [](UsbModelCamera& c, unsigned int*) { return c.SetGpioDir(3, 1); }},
      {"I2C_op result", 0xC2, 1,
       [](UsbModelCamera& c, unsigned int*) {
         // The fault is on 0xC2, so the 0xD5 request with the data goes through and only the fetch
         // of its result fails. The call must still report the error.
         unsigned char d[1] = {1};
         return c.I2C_op(3, d, 1);
       }},
  };
  const FaultKind kinds[] = {FaultKind::kWrongStatus, FaultKind::kShortReply, FaultKind::kFail,
                             FaultKind::kSilence};
  for (const auto& tc : cases) {
    for (FaultKind kind : kinds) {
      // Value-only replies (device type, GPIO level) have no status byte.
      if (kind == FaultKind::kWrongStatus && (tc.request == 0xB9 || tc.request == 0xE1)) continue;
      SCOPED_TRACE(std::string(tc.name) + " fault " + std::to_string(static_cast<int>(kind)));
      UsbCameraModel model;
      UsbModelCamera cam(model);
      // Differs from the marker 0x7777, so a register value that slipped into the output despite
      // the fault would be noticed.
      model.SetFpgaReg(3, 0x4444);
      // One byte less than the full reply is the tightest short case: 2 of 3 bytes for a register
      // read, none at all for the one-byte replies.
      model.InjectFault(Fault(tc.request, kind, tc.replyLen - 1, 0x07));
      unsigned int out = 0x7777;
      EXPECT_EQ(tc.call(cam, &out), CAMERA_STATUS_IO_ERROR);
      EXPECT_EQ(out, 0x7777u);
    }
  }
}

TEST(UsbRequests, NullOutputsAndOutOfRangeEepromRequestsSendNothing) {
  UsbCameraModel model;
  // Type 9 because it supports GetIntValue(5). On type 100 that call is refused as not supported,
  // which would hide the check for null.
  UsbModelCamera cam(model, 9);
  unsigned char b[4] = {};
  EXPECT_EQ(cam.GetDevType(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.GetVersion(nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.ReadSensorReg(1, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.ReadFpgaReg(1, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.GetGpioVal(1, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.GetIntValue(5, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.GetInputIOState(0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // 16-bit address and length: a range past 64 KiB would wrap onto the
  // camera's identity at the start of the EEPROM.
  EXPECT_EQ(cam.WriteEEProm(0xFFFF, b, 2), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.ReadEEProm(0x10000, b, 1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.ReadEEProm(0, b, 0x10001), CAMERA_STATUS_PARAMETER_INVALID);
  // In 32-bit arithmetic 0xFFFFFFFF + 2 wraps to 1, so a range check that simply adds address and
  // length would let this through.
  EXPECT_EQ(cam.ReadEEProm(0xFFFFFFFFu, b, 2), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(cam.WriteEEProm(0, nullptr, 2), CAMERA_STATUS_PARAMETER_INVALID);
  // One check covers all the calls above: each was refused before anything reached the wire.
  EXPECT_EQ(model.RequestCount(), 0u);
  // The last range that fits: 0xFFFE + 2 is exactly 0x10000, the end of the 64 KiB space.
  EXPECT_EQ(cam.WriteEEProm(0xFFFE, b, 2), CAMERA_STATUS_SUCCESS);
}

TEST(UsbRequests, SensorRegisterListsPauseAndStopAtTheFirstFailure) {
  // The pause is compared with real time below, so the clock must not run at a factor another test
  // may have set.
  tavo::Clock::Instance().SetSpeedFactor(1);
  UsbCameraModel model;
  UsbModelCamera cam(model);
  const auto t0 = std::chrono::steady_clock::now();
  // The list is read in pairs: 0xFFFF with 5 waits 5 ms, then 0x3000 with 0x01 is an ordinary
  // register write.
  EXPECT_EQ(cam.WriteSensorRegs(Words{0xFFFF, 5, 0x3000, 0x01}), CAMERA_STATUS_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5));
  EXPECT_EQ(model.SensorReg(0x3000), 1);

  model.ClearLog();
  EXPECT_EQ(cam.WriteSensorRegs(Words{0xFFFF, 0}), CAMERA_STATUS_FAILED);  // only a pause
  EXPECT_TRUE(model.Log().empty());

  // The first write passes, the second gets a bad status and later ones would work again. Without
  // the stop at the failure, register 3 would be written too and the log would show three requests
  // instead of two.
  FaultRule f = Fault(0xD0, FaultKind::kWrongStatus, 0, 0);
  f.skip = 1;
  f.times = 1;
  model.InjectFault(f);
  model.ClearLog();
  EXPECT_EQ(cam.WriteSensorRegs(Words{1, 1, 2, 2, 3, 3}), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(model.Log().size(), 2u);
}

// Lists are address and value pairs, so three entries leave an address without a value. An empty
// FPGA list ends the process as well. The pattern is matched against the error output, where the
// failed check names its source file.
TEST(UsbRequestsDeathTest, OddRegisterListsArePogrammingErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UsbCameraModel model;
  UsbModelCamera cam(model);
  EXPECT_DEATH(cam.WriteSensorRegs(Words{1, 2, 3}), "src/UsbCamera");
  EXPECT_DEATH(cam.WriteFpgaRegs(FpgaRegList{}), "src/UsbCamera");
}

TEST(UsbRequests, ResetPipoFailureIsLogged) {
  UsbCameraModel model;
  UsbModelCamera cam(model);
  model.InjectFault(Fault(0xBB, FaultKind::kWrongStatus, 0, 1));
  tavo_test::LogCapture log;
  EXPECT_EQ(cam.ResetPIPO(), CAMERA_STATUS_IO_ERROR);
  EXPECT_TRUE(log.Contains("]__T(\"ResetPIPO Fail!!! \\n\")"));
}

// Reset writes 1 and then 0 to 0xE600. When the first write fails the second is not sent, so the
// model counts a single request.
TEST(UsbRequests, ResetStopsAfterAFailedFirstRequest) {
  UsbCameraModel model;
  UsbModelCamera cam(model);
  model.InjectFault(Fault(0xA0, FaultKind::kFail));
  EXPECT_EQ(cam.Reset(), CAMERA_STATUS_IO_ERROR);
  EXPECT_EQ(model.RequestCount(), 1u);
}

// The whole identifier decides, not a range or prefix: 0xAA220008 is type 108, but its neighbour
// 0xAA220009 is unknown and gives 0. Known types have a 16-byte frame header, type 0 has none.
TEST(UsbBoard, BoardIdentifiersGiveFpgaTypesAndHeaderSizes) {
  const std::vector<std::pair<uint32_t, int>> table = {
      {0xAA000001, 1},   {0xAA010001, 2},   {0xAA010002, 3},   {0xAA020001, 4},
      {0xAA030001, 6},   {0xAA030002, 5},   {0xAA040001, 300}, {0xAA040002, 305},
      {0xAA050001, 301}, {0xAA060001, 302}, {0xAA070001, 303}, {0xAA080001, 304},
      {0xAA090001, 7},   {0xAA0A0001, 306}, {0xAA0B0001, 8},   {0xAA0C0001, 9},
      {0xAA210001, 100}, {0xAA220001, 103}, {0xAA220002, 102}, {0xAA220003, 101},
      {0xAA220004, 104}, {0xAA220005, 105}, {0xAA220006, 106}, {0xAA220007, 107},
      {0xAA220008, 108}, {0xAA220009, 0},   {0, 0},            {0xAA0D0001, 0},
  };
  UsbCameraModel model;
  for (const auto& [board, type] : table) {
    SCOPED_TRACE(board);
    CameraProperty_Tag prop{};
    prop.uBoardId = board;
    EXPECT_EQ(CUsbCamera::GetFpgaType(&prop), type);
    UsbModelCamera cam(model, type);
    EXPECT_EQ(cam.GetFrameHeaderSize(), type == 0 ? 0 : 16);
  }
  // Missing properties count as an unknown board.
  EXPECT_EQ(CUsbCamera::GetFpgaType(nullptr), 0);
}

TEST(UsbBoard, DeviceInfoCarriesTheFirmwareTextAndFrameSpeed) {
  UsbCameraModel model;
  for (int type : {100, 0}) {
    UsbModelCamera cam(model, type);
    // Each hex digit becomes one part of the version text: 0x2201 reads as v2.2.0.1.
    cam.SetFirmwareVersionInfo(0x2201);
    _tDevInfo info{};
    DeviceMiscInfo_Tag misc{};
    ASSERT_EQ(cam.GetDeviceInfo(&info, &misc), CAMERA_STATUS_SUCCESS);
    EXPECT_STREQ(misc.acFwVersion, "v2.2.0.1");
    EXPECT_EQ(info.usFwVersion, 0x2201);
    EXPECT_EQ(misc.uDefFrameSpeed, type ? 2u : 1u);
    // The second output is optional; leaving it out is no error.
    EXPECT_EQ(cam.GetDeviceInfo(&info, nullptr), CAMERA_STATUS_SUCCESS);
  }
}

// The path names no file, so the refusal comes from the device type. The type is asked from the
// camera with 0xB9, which is why a fault on that request turns the same call into an I/O error.
TEST(UsbBoard, UpgradeOfAnotherDeviceTypeIsNotSupported) {
  usbsim::CameraConfig cfg;
  cfg.deviceType = 0x2001;
  UsbCameraModel model(cfg);
  UsbModelCamera cam(model);
  tavo_test::LogCapture log;
  EXPECT_EQ(cam.Upgrade("/nonexistent/upgrade.bin", nullptr, nullptr), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(log.Contains("]\"this camera Does not support upgrade\\n\""));
  model.InjectFault(Fault(0xB9, FaultKind::kFail));
  EXPECT_EQ(cam.Upgrade("/nonexistent/upgrade.bin", nullptr, nullptr), CAMERA_STATUS_IO_ERROR);
}

TEST(UsbBoard, IntegerValuesByBoard) {
  UsbCameraModel model;
  int v = -1;
  // A `value` of -1 is the preset of `v`: with status -4 (not supported) the output must stay
  // untouched. Type 3 on board 9 shows that a value can be settable and still not readable.
  struct Case {
    int fpgaType;
    int type;
    int status;
    int value;
  };
  const std::vector<Case> cases = {
      {9, 4, 0, 0},    {9, 5, 0, 720},  {9, 6, 0, 0},     {9, 7, 0, 1},  {7, 8, 0, 2},
      {106, 8, 0, 4},  {100, 8, 0, 1},  {100, 5, -4, -1}, {100, 7, -4, -1},
      {9, 3, -4, -1},  {9, 9, -4, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fpgaType) + "/" + std::to_string(c.type));
    UsbModelCamera cam(model, c.fpgaType);
    // Preset again for each case, or a value left by the one before could pass for this one's
    // result.
    v = -1;
    EXPECT_EQ(cam.GetIntValue(c.type, &v), c.status);
    EXPECT_EQ(v, c.value);
  }
  // An unacknowledged probe: -4 for the values, "absent" for type 7.
  model.InjectFault(Fault(0xD4, FaultKind::kWrongStatus, 0, 0));
  // The fault stays in force over both calls below. They probe with the same request, but only
  // type 7 turns a failed probe into an answer, 0.
  UsbModelCamera cam9(model, 9);
  EXPECT_EQ(cam9.GetIntValue(5, &v), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cam9.GetIntValue(7, &v), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(v, 0);
  // A failed transfer is an I/O error for the values, "absent" for type 7.
  model.ClearFaults();
  model.InjectFault(Fault(0xD4, FaultKind::kFail));
  for (int type : {4, 5, 6}) EXPECT_EQ(cam9.GetIntValue(type, &v), CAMERA_STATUS_IO_ERROR) << type;
  // `v` may still be 0 from the earlier check, so it is reset to prove that the call itself writes
  // the 0.
  v = -1;
  EXPECT_EQ(cam9.GetIntValue(7, &v), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(v, 0);
  // The same arguments are clamped and accepted on board 9. Here the board is refused whatever the
  // value, and on board 9 an unknown type such as 2 is refused too.
  UsbModelCamera cam100(model, 100);
  EXPECT_EQ(cam100.SetIntValue(1, 80), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cam100.SetIntValue(1, -3), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cam9.SetIntValue(2, 1), CAMERA_STATUS_NOT_SUPPORTED);
}
