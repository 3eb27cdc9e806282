// TEST_LABELS: unit usb
// Trigger, strobe, I/O lines and the image path of the USB boards: the FPGA
// register writes each operation makes, board group by board group.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "UsbModelCamera.h"
#include "tavo_camera_status.h"

using tavo_test::UsbModelCamera;
using usbsim::FaultKind;
using usbsim::FaultRule;
using usbsim::UsbCameraModel;

namespace {

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;  // (register, value)

// Filters the model's request log down to vendor request 0xD6, the register write, taking the
// register from wIndex and the value from wValue. Log order is kept, so comparing the result with
// a list also checks the order of the writes. A write that the model was told to fail still
// counts: the fault cases below expect it in the total.
Writes FpgaWrites(const UsbCameraModel& m) {
  Writes w;
  for (const auto& r : m.Log())
    if (r.setup.bRequest == 0xD6) w.emplace_back(r.setup.wIndex, r.setup.wValue);
  return w;
}

// One call on one board type with its expected result. The writes list is exact: an empty one
// means the call must not touch a register, whether it is refused or succeeds as a no-op on that
// board.
struct Row {
  const char* name;
  int fpgaType;
  Writes preset;  // register contents before the call
  std::function<int(UsbModelCamera&)> call;
  int status;
  Writes writes;
};

// Needed because several board types use registers 6 to 9 for ordinary settings: types 304 and 306
// keep their configuration word in register 6, and types 8 and 300 put strobe or PWM times in 7, 8
// and 9.
usbsim::CameraConfig NoPllPort() {
  usbsim::CameraConfig cfg;
  cfg.logic.pllPort = false;  // registers 6-9 are plain registers on these boards
  return cfg;
}

// Each row gets its own model and camera, so neither register contents nor logged writes carry
// over from one row to the next, and rows can be added or reordered freely.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " on FPGA type " + std::to_string(r.fpgaType));
    UsbCameraModel model(NoPllPort());
    // Presets go straight into the model's registers and not through the camera, so they do not
    // show up among the logged writes. They give the read-modify-write calls neighbouring bits to
    // preserve.
    for (const auto& [reg, value] : r.preset) model.SetFpgaReg(reg, value);
    UsbModelCamera cam(model, r.fpgaType);
    EXPECT_EQ(r.call(cam), r.status);
    // Compares registers, values, order and number of writes at once, so an extra or repeated
    // write fails the row as well.
    EXPECT_EQ(FpgaWrites(model), r.writes);
  }
}

}  // namespace

// The same configuration word lives in register 16 on types 0, 100 and 303, in register 10 on
// types 8, 9 and 301, and in register 6 on types 304 and 306. SetTriggerCfg builds the whole word
// and writes it once, while the signal type and input mode calls change their own bits and keep
// the others.
TEST(UsbTrigger, ConfigurationWordByBoardGroup) {
  auto cfg = [](UsbModelCamera& c) { return c.SetTriggerCfg(0x3FF, 3, 1, 1); };
  // The first argument goes in from bit 6 up, the second in bits 1 to 3, and the last two are
  // single bits at 4 and 0: 0xFFC0 | 6 | 16 | 1 = 0xFFD7.
  const uint16_t word = (0x3FF << 6) | (3 << 1) | 16 | 1;
  // SetTriggerSignalType stores its value plus one in bits 1 to 3. Type 2 becomes 3, turning
  // 0xFFFF into 0xFFF7, and type 4 becomes 5, turning 0x0001 into 0x000B; type 5 is refused before
  // any write. SetInputIOMode sets bit 0 for trigger and clears it for general use, leaving bit 8
  // of the presets alone.
  RunRows({
      {"SetTriggerCfg", 100, {}, cfg, 0, {{16, word}}},
      {"SetTriggerCfg", 303, {}, cfg, 0, {{16, word}}},
      {"SetTriggerCfg", 0, {}, cfg, 0, {{16, word}}},
      {"SetTriggerCfg", 301, {}, cfg, 0, {{10, word}}},
      {"SetTriggerCfg", 8, {}, cfg, 0, {{10, word}}},
      {"SetTriggerCfg", 9, {}, cfg, 0, {{10, word}}},
      {"SetTriggerCfg", 304, {}, cfg, 0, {{6, word}}},
      {"SetTriggerSignalType(0, 2)", 100, {{16, 0xFFFF}},
       [](UsbModelCamera& c) { return c.SetTriggerSignalType(0, 2); }, 0, {{16, 0xFFF7}}},
      {"SetTriggerSignalType(0, 4)", 301, {{10, 0x0001}},
       [](UsbModelCamera& c) { return c.SetTriggerSignalType(0, 4); }, 0, {{10, 0x000B}}},
      {"SetTriggerSignalType(0, 5)", 100, {}, [](UsbModelCamera& c) { return c.SetTriggerSignalType(0, 5); },
       CAMERA_STATUS_PARAMETER_INVALID, {}},
      {"SetTriggerSignalType", 8, {}, [](UsbModelCamera& c) { return c.SetTriggerSignalType(0, 1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetTriggerSignalType", 304, {}, [](UsbModelCamera& c) { return c.SetTriggerSignalType(0, 1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetInputIOMode trigger", 100, {{16, 0x0100}},
       [](UsbModelCamera& c) { return c.SetInputIOMode(0, INPUT_IO_MODE_TRIGGER); }, 0, {{16, 0x0101}}},
      {"SetInputIOMode general", 306, {{6, 0x0101}},
       [](UsbModelCamera& c) { return c.SetInputIOMode(0, INPUT_IO_MODE_GENERAL); }, 0, {{6, 0x0100}}},
  });
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  // The word is 0x555B. The second output comes back as the raw field, 5, without the offset of
  // one that SetTriggerSignalType adds when writing.
  model.SetFpgaReg(16, (0x155 << 6) | (5 << 1) | 16 | 1);
  unsigned short a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(cam.GetTriggerCfg(&a, &b, &c, &d), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(a, 0x155);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 1);
  // Each output pointer is optional: a caller may ask for a single field and pass null for the
  // rest.
  EXPECT_EQ(cam.GetTriggerCfg(nullptr, &b, nullptr, nullptr), CAMERA_STATUS_SUCCESS);
}

// A register number has no fixed meaning across boards: register 10 takes the high half of the
// frame count on type 100 but is the configuration word on type 301. Values wider than 16 bits are
// split over two registers, high half first on type 100, while the delay on type 9 goes low half
// first.
TEST(UsbTrigger, TimesAndCountsByBoardGroup) {
  // Limits differ by board too. On type 100 a frame count of 0 is raised to 1, and 0x12345 is
  // split into 1 and 0x2345. Type 9 refuses counts above 0xFFFF and cuts the second pulse width to
  // four bits, 0x1F to 0x0F. Type 306 keeps the count in the high byte of register 6, so 5 turns
  // 0x12AB into 0x05AB. A delay of 0x1000000 fits type 100 but is out of range on type 301.
  // Register 128 takes commands: 1 for the soft trigger, 2 to clear the time stamp.
  RunRows({
      {"SetTriggerPulseWidth", 100, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 9); }, 0,
       {{17, 7}, {18, 9}}},
      {"SetTriggerPulseWidth", 8, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 9); }, 0,
       {{11, 7}}},
      {"SetTriggerPulseWidth", 9, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 0x1F); },
       0, {{18, 0x0F}, {11, 7}}},
      {"SetTriggerPulseWidth", 302, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 9); },
       0, {{11, 7}}},
      {"SetTriggerPulseWidth", 306, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 9); },
       0, {}},
      {"SetTriggerPulseWidth", 303, {}, [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(7, 9); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetTriggerFrameCount(0)", 100, {}, [](UsbModelCamera& c) { return c.SetTriggerFrameCount(0); }, 0,
       {{10, 0}, {11, 1}}},
      {"SetTriggerFrameCount", 100, {}, [](UsbModelCamera& c) { return c.SetTriggerFrameCount(0x12345); },
       0, {{10, 1}, {11, 0x2345}}},
      {"SetTriggerFrameCount", 305, {}, [](UsbModelCamera& c) { return c.SetTriggerFrameCount(300); }, 0,
       {{3, 300}}},
      {"SetTriggerFrameCount too large", 9, {},
       [](UsbModelCamera& c) { return c.SetTriggerFrameCount(0x10000); },
       CAMERA_STATUS_PARAMETER_OUT_OF_RANGE, {}},
      {"SetTriggerFrameCount", 306, {{6, 0x12AB}},
       [](UsbModelCamera& c) { return c.SetTriggerFrameCount(5); }, 0, {{6, 0x05AB}}},
      {"SetTriggerFrameCount", 8, {}, [](UsbModelCamera& c) { return c.SetTriggerFrameCount(5); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetTriggerFrameCount", 304, {}, [](UsbModelCamera& c) { return c.SetTriggerFrameCount(5); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetTriggerJitterTime", 107, {}, [](UsbModelCamera& c) { return c.SetTriggerJitterTime(0, 0x20003); },
       0, {{12, 2}, {13, 3}}},
      {"SetTriggerJitterTime", 9, {}, [](UsbModelCamera& c) { return c.SetTriggerJitterTime(0, 40); }, 0,
       {{4, 40}}},
      {"SetTriggerJitterTime", 304, {}, [](UsbModelCamera& c) { return c.SetTriggerJitterTime(0, 40); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetTriggerDelayTime(0x1000000)", 100, {},
       [](UsbModelCamera& c) { return c.SetTriggerDelayTime(0x1000000); }, 0, {{14, 0x0100}, {15, 0}}},
      {"SetTriggerDelayTime(0x1000000)", 301, {},
       [](UsbModelCamera& c) { return c.SetTriggerDelayTime(0x1000000); },
       CAMERA_STATUS_PARAMETER_OUT_OF_RANGE, {}},
      {"SetTriggerDelayTime", 9, {}, [](UsbModelCamera& c) { return c.SetTriggerDelayTime(0xABCDEF); }, 0,
       {{6, 0xCDEF}, {5, 0xAB}}},
      {"SetTriggerDelayTime", 303, {}, [](UsbModelCamera& c) { return c.SetTriggerDelayTime(1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetSoftTrigger", 301, {}, [](UsbModelCamera& c) { return c.SetSoftTrigger(); }, 0, {{128, 1}}},
      {"ClrTimeStamp", 100, {}, [](UsbModelCamera& c) { return c.ClrTimeStamp(); }, 0, {{128, 2}}},
      {"ClrTimeStamp", 0, {}, [](UsbModelCamera& c) { return c.ClrTimeStamp(); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"RequestTransferFrame", 100, {}, [](UsbModelCamera& c) { return c.RequestTransferFrame(); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
  });
}

// Output 0 has a three-bit mode field at bits 6 to 8 of the configuration word and output 1 has
// one at bits 11 to 13; the strobe polarities are bits 10 and 15. Disabling output 0 stores 6 and
// so turns 0x003F into 0x01BF, and PWM on output 1 stores 4, which is 0x2000. SetOutputIOState
// uses the same field: 2 for state 1 and 3 for state 0.
TEST(UsbTrigger, OutputsStrobesAndPwm) {
  // With both arguments bad, SetStrobeMode(5, 2) reports the invalid mode and not the unsupported
  // index, so the order of the checks is part of what is tested. SetOutputPWM caps its last
  // argument at the one before it, 5000 to 1000 here, and on type 100 writes the register pairs
  // that the strobe times use, so the two settings overwrite each other.
  RunRows({
      {"SetStrobeMode(1, 1)", 100, {}, [](UsbModelCamera& c) { return c.SetStrobeMode(1, 1); }, 0,
       {{16, 0x0800}}},
      {"SetStrobePolarity(1, 1)", 100, {}, [](UsbModelCamera& c) { return c.SetStrobePolarity(1, 1); },
       0, {{16, 0x8000}}},
      {"SetStrobePolarity(0, 0)", 100, {{16, 0xFFFF}},
       [](UsbModelCamera& c) { return c.SetStrobePolarity(0, 0); }, 0, {{16, 0xFBFF}}},
      {"SetOutputIOMode(0, 255)", 100, {{16, 0x003F}},
       [](UsbModelCamera& c) { return c.SetOutputIOMode(0, OUTPUT_IO_MODE_DISABLE); }, 0,
       {{16, 0x01BF}}},
      {"SetOutputIOMode(1, PWM)", 304, {},
       [](UsbModelCamera& c) { return c.SetOutputIOMode(1, OUTPUT_IO_MODE_PWM); }, 0, {{6, 0x2000}}},
      {"SetOutputIOMode(0, strobe)", 100, {},
       [](UsbModelCamera& c) { return c.SetOutputIOMode(0, OUTPUT_IO_MODE_STROBE); }, 0, {}},
      {"SetOutputIOMode(0, 7)", 100, {},
       [](UsbModelCamera& c) { return c.SetOutputIOMode(0, static_cast<emSdkOutputIOMode>(7)); },
       CAMERA_STATUS_PARAMETER_INVALID, {}},
      {"SetOutputIOState(0, 1)", 301, {{10, 0x01C0}},
       [](UsbModelCamera& c) { return c.SetOutputIOState(0, 1); }, 0, {{10, 0x0080}}},
      {"SetOutputIOState(1, 0)", 301, {},
       [](UsbModelCamera& c) { return c.SetOutputIOState(1, 0); }, 0, {{10, 0x1800}}},
      {"SetStrobeMode(5, 2): mode first", 100, {}, [](UsbModelCamera& c) { return c.SetStrobeMode(5, 2); },
       CAMERA_STATUS_PARAMETER_INVALID, {}},
      {"SetStrobeMode(2, 1)", 100, {}, [](UsbModelCamera& c) { return c.SetStrobeMode(2, 1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetStrobeDelayTime(1)", 100, {},
       [](UsbModelCamera& c) { return c.SetStrobeDelayTime(1, 0x10002); }, 0, {{31, 1}, {32, 2}}},
      {"SetStrobePulseWidth(0)", 303, {},
       [](UsbModelCamera& c) { return c.SetStrobePulseWidth(0, 0x30004); }, 0, {{20, 3}, {21, 4}}},
      {"SetStrobePulseWidth(1)", 0, {},
       [](UsbModelCamera& c) { return c.SetStrobePulseWidth(1, 5); }, 0, {{29, 0}, {30, 5}}},
      {"SetStrobeDelayTime", 306, {}, [](UsbModelCamera& c) { return c.SetStrobeDelayTime(0, 1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetStrobeDelayTime index 1", 300, {}, [](UsbModelCamera& c) { return c.SetStrobeDelayTime(1, 1); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetStrobePulseWidth too long", 9, {},
       [](UsbModelCamera& c) { return c.SetStrobePulseWidth(0, 0x1000000); },
       CAMERA_STATUS_PARAMETER_OUT_OF_RANGE, {}},
      {"SetOutputPWM(0, 1000, 5000)", 100, {},
       [](UsbModelCamera& c) { return c.SetOutputPWM(0, 1000, 5000); }, 0,
       {{22, 0}, {23, 1000}, {20, 0}, {21, 1000}}},
      {"SetOutputPWM(1, ...)", 101, {},
       [](UsbModelCamera& c) { return c.SetOutputPWM(1, 0x20000, 0x10000); }, 0,
       {{31, 2}, {32, 0}, {29, 1}, {30, 0}}},
      {"SetOutputPWM", 8, {}, [](UsbModelCamera& c) { return c.SetOutputPWM(0, 0x123456, 0x023456); }, 0,
       {{9, 0x3456}, {8, 0x3456}, {7, 0x1202}}},
      {"SetOutputPWM index 1", 9, {}, [](UsbModelCamera& c) { return c.SetOutputPWM(1, 10, 5); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
      {"SetOutputPWM", 304, {}, [](UsbModelCamera& c) { return c.SetOutputPWM(0, 10, 5); },
       CAMERA_STATUS_NOT_SUPPORTED, {}},
  });
  // Register 7 holds the high bytes of both strobe times on group A.
  UsbCameraModel model(NoPllPort());
  UsbModelCamera cam(model, 300);
  ASSERT_EQ(cam.SetStrobeDelayTime(0, 0x123456), CAMERA_STATUS_SUCCESS);
  ASSERT_EQ(cam.SetStrobePulseWidth(0, 0x789ABC), CAMERA_STATUS_SUCCESS);
  // The delay's top byte 0x12 sits in the high half and the width's 0x78 in the low half; the low
  // 16 bits of each time have a register of their own.
  EXPECT_EQ(model.FpgaReg(7), 0x1278);
  EXPECT_EQ(model.FpgaReg(9), 0x3456);
  EXPECT_EQ(model.FpgaReg(8), 0x9ABC);
  // A second delay must replace just its own byte: 0x12 becomes 0x34 and the width's 0x78 stays.
  // This is why the call has to read register 7 before writing it.
  ASSERT_EQ(cam.SetStrobeDelayTime(0, 0x340000), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(model.FpgaReg(7), 0x3478);
}

TEST(UsbTrigger, InputLines) {
  UsbCameraModel model;
  UsbModelCamera cam(model, 100);
  model.SetInputLines(0x0005);
  // Starts at a value the lines cannot give, so a call that succeeds without storing a state is
  // noticed.
  int state = -1;
  EXPECT_EQ(cam.GetInputIOState(0, &state), CAMERA_STATUS_SUCCESS);
  // Index 0 returns the whole line word, 0x0005, and not just its lowest bit.
  EXPECT_EQ(state, 5);
  EXPECT_EQ(cam.GetInputIOState(1, &state), CAMERA_STATUS_NOT_SUPPORTED);
}

// The image size in bytes is split into a high and a low half on each board type tested, but the
// rest varies. Type 9 packs the two offsets into one register, 1 << 8 | 2 = 0x0102. Type 306
// writes end positions, 1 + 1920 = 1921 and 2 + 1080 = 1082, where type 304 writes the plain width
// and height. The sync values on type 100 are 2000 - 1, 1100 - 4 - 1 = 1095 and 4 - 1. In the
// memory setup the last argument goes above bit 13 of register 4: 2 << 14 | 5 = 0x8005.
TEST(UsbTrigger, ImagePathByBoardGroup) {
  auto img = [](UsbModelCamera& c) { return c.SetFpgaInputImgParam(1, 2, 1920, 1080, 5, 6, 8); };
  // 1920 x 1080 x 8 bits: 2073600 bytes = 0x1F'A400
  RunRows({
      {"SetFpgaInputCfg", 100, {}, [](UsbModelCamera& c) { return c.SetFpgaInputCfg(3); }, 0, {{19, 3}}},
      {"SetFpgaInputCfg", 303, {}, [](UsbModelCamera& c) { return c.SetFpgaInputCfg(3); }, 0, {{0, 3}}},
      {"SetFpgaInputCfg", 9, {}, [](UsbModelCamera& c) { return c.SetFpgaInputCfg(3); }, 0, {{0, 3}}},
      {"SetFpgaInputImgParam", 100, {}, img, 0,
       {{25, 2}, {26, 1}, {27, 5}, {28, 6}, {33, 0x1F}, {34, 0xA400}}},
      {"SetFpgaInputImgParam", 303, {}, img, 0,
       {{25, 2}, {26, 1}, {27, 5}, {28, 6}, {33, 0x1F}, {34, 0xA400}}},
      {"SetFpgaInputImgParam", 9, {}, img, 0,
       {{1, 0x1F}, {2, 0xA400}, {12, 0x0102}, {13, 6}, {14, 8}}},
      {"SetFpgaInputImgParam", 306, {}, img, 0,
       {{1, 0x1F}, {2, 0xA400}, {3, 0x0102}, {4, 1921}, {5, 1082}}},
      {"SetFpgaInputImgParam", 304, {}, img, 0,
       {{1, 0x1F}, {2, 0xA400}, {3, 0x0102}, {4, 1920}, {5, 1080}}},
      {"SetFpgaInputImgParam", 301, {}, img, 0, {{1, 0x1F}, {2, 0xA400}}},
      {"SetFpgaOutputSyncParam", 100, {}, [](UsbModelCamera& c) { return c.SetFpgaOutputSyncParam(2000, 1100, 4); },
       0, {{35, 1999}, {36, 1095}, {37, 3}}},
      {"SetFpgaOutputSyncParam", 301, {}, [](UsbModelCamera& c) { return c.SetFpgaOutputSyncParam(2000, 1100, 4); },
       0, {}},
      {"SetFpgaMemoryCfgParam", 100, {},
       [](UsbModelCamera& c) { return c.SetFpgaMemoryCfgParam(0x12345678, 0x9ABCDEF0, 0x00056789, 2); }, 0,
       {{0, 0x1234}, {1, 0x5678}, {2, 0x9ABC}, {3, 0xDEF0}, {4, 0x8005}, {5, 0x6789}}},
      {"SetFpgaMemoryCfgParam", 8, {},
       [](UsbModelCamera& c) { return c.SetFpgaMemoryCfgParam(1, 2, 3, 0); }, 0, {}},
      {"SetFpgaOutPixelFormat", 100, {}, [](UsbModelCamera& c) { return c.SetFpgaOutPixelFormat(7); }, 0, {}},
  });
}

// A failed step is returned; a failed read of the configuration word writes
// nothing.
TEST(UsbTrigger, FailuresAreReturnedAndNothingIsHalfWritten) {
  // The writes field counts register writes sent up to and including the one that fails, so it
  // shows where the call stopped.
  struct Case {
    const char* name;
    int fpgaType;
    FaultRule fault;
    std::function<int(UsbModelCamera&)> call;
    size_t writes;
  };
  // Hits register reads, request 0xD7. The calls that use it must read a register before changing
  // part of it, so they are expected to send no write at all.
  FaultRule readFails;
  readFails.request = 0xD7;
  readFails.kind = FaultKind::kFail;
  readFails.times = -1;
  // Lets one register write through and spoils the next with a status byte of 0. A count of 2 then
  // shows that longer sequences, such as the six writes of SetFpgaInputImgParam on type 100, end
  // at the failure.
  FaultRule secondWrite;
  secondWrite.request = 0xD6;
  secondWrite.kind = FaultKind::kWrongStatus;
  secondWrite.statusByte = 0;
  secondWrite.skip = 1;
  FaultRule firstWrite = secondWrite;
  firstWrite.skip = 0;
  const std::vector<Case> cases = {
      {"SetStrobeMode read", 100, readFails, [](UsbModelCamera& c) { return c.SetStrobeMode(0, 1); }, 0},
      {"SetInputIOMode read", 301, readFails,
       [](UsbModelCamera& c) { return c.SetInputIOMode(0, INPUT_IO_MODE_TRIGGER); }, 0},
      {"SetStrobeDelayTime register 7", 300, readFails,
       [](UsbModelCamera& c) { return c.SetStrobeDelayTime(0, 5); }, 0},
      {"SetTriggerCfg", 100, firstWrite, [](UsbModelCamera& c) { return c.SetTriggerCfg(1, 1, 1, 1); }, 1},
      {"SetTriggerPulseWidth", 100, secondWrite,
       [](UsbModelCamera& c) { return c.SetTriggerPulseWidth(1, 2); }, 2},
      {"SetTriggerDelayTime", 100, secondWrite, [](UsbModelCamera& c) { return c.SetTriggerDelayTime(1); }, 2},
      {"SetTriggerFrameCount high half", 100, firstWrite,
       [](UsbModelCamera& c) { return c.SetTriggerFrameCount(1); }, 1},
      {"SetStrobePulseWidth", 300, secondWrite, [](UsbModelCamera& c) { return c.SetStrobePulseWidth(0, 5); },
       2},
      {"SetOutputPWM", 100, secondWrite, [](UsbModelCamera& c) { return c.SetOutputPWM(0, 5, 5); }, 2},
      {"SetFpgaInputImgParam", 100, secondWrite,
       [](UsbModelCamera& c) { return c.SetFpgaInputImgParam(1, 2, 3, 4, 5, 6, 8); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbCameraModel model(NoPllPort());
    UsbModelCamera cam(model, c.fpgaType);
    // Injected after the camera is built, so the fault and its skip count apply to the call under
    // test and not to anything done during construction.
    model.InjectFault(c.fault);
    // A failed read and a write answered with the wrong status both reach the caller as the same
    // I/O error.
    EXPECT_EQ(c.call(cam), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(FpgaWrites(model).size(), c.writes);
  }
}
