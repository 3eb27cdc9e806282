// TEST_LABELS: unit usb
// The simulated USB camera on its own: the answers a camera gives on the
// wire, so that tests of the library stand on a model that is right.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/usb/UsbCameraModel.h"

using namespace usbsim;

namespace {

// One control answer. Most tests compare the whole vector, so a wrong length shows as a mismatch;
// where a test indexes it instead, the reply must have arrived in full.
struct Reply {
  Xfer status;
  std::vector<uint8_t> in;
};

// Sends a vendor request from device to host (0xC0). The buffer starts as 0xCC, so a byte that is
// counted as delivered but was not written stands out, and it is cut to the delivered count so
// that short replies keep their real length.
Reply In(UsbCameraModel& m, uint8_t req, uint16_t value, uint16_t index, uint16_t len) {
  std::vector<uint8_t> buf(len, 0xCC);
  size_t got = 0;
  const Xfer x = m.Control(ControlSetup{0xC0, req, value, index, len}, buf.data(), &got);
  buf.resize(got);
  return {x, buf};
}

// Sends a vendor request from host to device (0x40) and reports its status alone; the transferred
// count is dropped. The length field has 16 bits, so a payload must stay below 64 KiB.
Xfer Out(UsbCameraModel& m, uint8_t req, uint16_t value, uint16_t index,
         std::vector<uint8_t> data = {}) {
  size_t got = 0;
  return m.Control(
      ControlSetup{0x40, req, value, index, static_cast<uint16_t>(data.size())}, data.data(), &got);
}

// Builds an image that is a text header followed by 0x5A filler up to the requested size. The size
// must be at least the header's length, because the copy does not check it. The header's
// terminating zero is not copied.
std::vector<uint8_t> SyntheticImage(const std::string& name, uint16_t version, size_t bytes) {
  char head[128];
  std::snprintf(head, sizeof head, "SYNTHETIC FPGA IMAGE\nname=%s\nversion=0x%04X\nbytes=%zu\n\n",
                name.c_str(), version, bytes);
  std::vector<uint8_t> img(bytes, 0x5A);
  std::memcpy(img.data(), head, std::strlen(head));
  return img;
}

}  // namespace

TEST(UsbModel, AnswersRegisterAndStatusRequests) {
  UsbCameraModel m;
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).in, (std::vector<uint8_t>{0x01, 0x12}));
  // Register writes carry the value in wValue and the register in wIndex, and answer with the
  // status byte 8. Reads give the value low byte first and then that status, so 0x1234 comes back
  // as 34 12 08.
  EXPECT_EQ(In(m, 0xD0, 0x00AB, 0x3000, 1).in, (std::vector<uint8_t>{8}));
  EXPECT_EQ(In(m, 0xD1, 0, 0x3000, 3).in, (std::vector<uint8_t>{0xAB, 0x00, 8}));
  EXPECT_EQ(In(m, 0xD6, 0x1234, 15, 1).in, (std::vector<uint8_t>{8}));
  EXPECT_EQ(In(m, 0xD7, 0, 15, 3).in, (std::vector<uint8_t>{0x34, 0x12, 8}));
  EXPECT_EQ(In(m, 0xD7, 0, 129, 3).in, (std::vector<uint8_t>{0x06, 0x13, 8}));
  EXPECT_EQ(In(m, 0xB7, 0, 0, 1).in, (std::vector<uint8_t>{0}));
  EXPECT_EQ(In(m, 0xE2, (0 << 8) | 30, 0, 1).in, (std::vector<uint8_t>{0}));
  EXPECT_EQ(In(m, 0xE0, (1 << 8) | 30, 0, 1).in, (std::vector<uint8_t>{0}));
  EXPECT_EQ(In(m, 0xE1, 30, 0, 1).in, (std::vector<uint8_t>{1}));
  EXPECT_EQ(In(m, 0x77, 0, 0, 1).status, Xfer::kStall);
  // The stalled request 0x77 is logged as well, which makes eleven.
  EXPECT_EQ(m.Log().size(), 11u);
}

TEST(UsbModel, EepromWrapsAtSixtyFourKilobytesAndFlashErasesSectors) {
  UsbCameraModel m;
  // Four bytes from 0xFFFE put 1 and 2 at the last two addresses; 3 and 4 land at 0 and 1.
  ASSERT_EQ(Out(m, 0xA9, 0xFFFE, 0, {1, 2, 3, 4}), Xfer::kOk);
  EXPECT_EQ(m.ReadEeprom(0, 2), (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(In(m, 0xA9, 0xFFFE, 0, 4).in, (std::vector<uint8_t>{1, 2, 3, 4}));

  // wValue holds the upper half of the flash address and wIndex the lower, giving 0x10FFE. The
  // four bytes therefore straddle the sector boundary at 0x11000, which the erase below depends
  // on.
  ASSERT_EQ(Out(m, 0xBE, 0x0001, 0x0FFE, {0x0F, 0xF0, 0x33, 0x44}), Xfer::kOk);
  // NOR programming only clears bits: a second write ANDs.
  ASSERT_EQ(Out(m, 0xBE, 0x0001, 0x0FFE, {0xFF, 0x0F, 0xFF, 0xFF}), Xfer::kOk);
  // The second byte shows the AND: 0xF0 & 0x0F = 0x00, while the others meet 0xFF and stay.
  EXPECT_EQ(m.ReadFlash(0x10FFE, 4), (std::vector<uint8_t>{0x0F, 0x00, 0x33, 0x44}));
  // The address travels low byte first. The erase sets the two bytes from 0x11000 to 0xFF and must
  // leave the two just below it alone.
  ASSERT_EQ(Out(m, 0xBC, 0, 0, {0x00, 0x10, 0x01, 0x00}), Xfer::kOk);  // sector 0x11000
  EXPECT_EQ(m.ReadFlash(0x10FFE, 4), (std::vector<uint8_t>{0x0F, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(In(m, 0xBD, 0x0040, 0x0000, 4).status, Xfer::kStall);  // past 4 MiB
}

TEST(UsbModel, PassiveFpgaLoadsThroughTheBridge) {
  CameraConfig cfg;
  cfg.logic.configured = false;
  cfg.logic.programLine = 25;
  cfg.logic.readyLine = 23;
  cfg.logic.doneLine = 27;
  UsbCameraModel m(cfg);
  EXPECT_EQ(In(m, 0xD7, 0, 129, 3).in[2], 0);  // no logic answers yet
  In(m, 0xE2, 25, 0, 1);                        // program line as output
  In(m, 0xE0, 25, 0, 1);
  In(m, 0xE0, (1 << 8) | 25, 0, 1);
  // The ready line needs three reads before it rises, so a loader has to poll it and not trust the
  // first answer.
  EXPECT_EQ(In(m, 0xE1, 23, 0, 1).in[0], 0);
  EXPECT_EQ(In(m, 0xE1, 23, 0, 1).in[0], 0);
  EXPECT_EQ(In(m, 0xE1, 23, 0, 1).in[0], 1);
  EXPECT_EQ(In(m, 0xE3, 0, 0xA0, 1).in[0], 0);
  const std::vector<uint8_t> img = SyntheticImage("usb3fpga_program", 0x1306, 3000);
  // The image goes out in two pieces, 1024 and 1976 bytes. The done line may rise only after the
  // second, and the loaded image must equal both pieces joined in order.
  ASSERT_EQ(Out(m, 0xE4, 0, 0, {img.begin(), img.begin() + 1024}), Xfer::kOk);
  EXPECT_EQ(In(m, 0xE1, 27, 0, 1).in[0], 0);  // not all of it yet
  ASSERT_EQ(Out(m, 0xE4, 0, 0, {img.begin() + 1024, img.end()}), Xfer::kOk);
  EXPECT_EQ(In(m, 0xE1, 27, 0, 1).in[0], 1);
  EXPECT_EQ(In(m, 0xD7, 0, 129, 3).in, (std::vector<uint8_t>{0x06, 0x13, 8}));
  EXPECT_EQ(m.WithLogic([](LogicModel& l) { return l.LoadedImage(); }), img);
}

TEST(UsbModel, MachXO2ProgramsVerifiesAndRefreshes) {
  CameraConfig cfg;
  cfg.logic.kind = LogicKind::kCpld;
  cfg.logic.cpldCfgPages = 4;
  cfg.logic.cpldBusyPolls = 2;
  cfg.logic.cpldVersionAfterProgram = 0x2202;
  UsbCameraModel m(cfg);
  // Reads the 32-bit status: the command goes out with wIndex 0 because its answer is fetched by
  // the next request, which uses wIndex 1. The reply is the bridge's status byte 8 and then four
  // bytes, high byte first. Each call counts as one busy poll.
  auto status = [&] {
    Out(m, 0xD4, 0x40, 0, {0x3C, 0, 0, 0});
    Reply r = In(m, 0xD4, 0x40, 1, 5);
    EXPECT_EQ(r.in[0], 8);
    return (uint32_t(r.in[1]) << 24) | (r.in[2] << 16) | (r.in[3] << 8) | r.in[4];
  };
  Out(m, 0xD4, 0x40, 1, {0x74, 0x08, 0x00});
  Out(m, 0xD4, 0x40, 1, {0x0E, 0x0C, 0x00, 0x00});
  // With cpldBusyPolls at 2, the erase reports busy for two status reads and is finished at the
  // third.
  EXPECT_TRUE(status() & (1u << 12));  // busy
  EXPECT_TRUE(status() & (1u << 12));
  EXPECT_FALSE(status() & (1u << 12));
  Out(m, 0xD4, 0x40, 1, {0x46, 0, 0, 0});
  // A page write is a four-byte command followed by 16 data bytes, here 0xA0 to 0xAF.
  std::vector<uint8_t> prog = {0x70, 0, 0, 1};
  for (int i = 0; i < 16; ++i) prog.push_back(static_cast<uint8_t>(0xA0 + i));
  Out(m, 0xD4, 0x40, 1, prog);
  // Programming a page moves the page address on, so it is set back to the start before the page
  // is read.
  Out(m, 0xD4, 0x40, 1, {0x46, 0, 0, 0});
  Out(m, 0xD4, 0x40, 0, {0x73, 0, 0, 1});
  // 17 bytes are the bridge's status byte and one 16-byte page; the comparison skips the status
  // byte and the four command bytes.
  Reply page = In(m, 0xD4, 0x40, 1, 17);
  EXPECT_EQ(std::vector<uint8_t>(page.in.begin() + 1, page.in.end()),
            std::vector<uint8_t>(prog.begin() + 4, prog.end()));
  Out(m, 0xD4, 0x40, 1, {0x5E, 0, 0, 0});
  EXPECT_TRUE(status() & (1u << 8));
  Out(m, 0xD4, 0x40, 1, {0x26, 0, 0});
  Out(m, 0xD4, 0x40, 1, {0x79, 0, 0});
  // The mask covers bits 8 to 13, so this also requires busy (bit 12) to be clear after the
  // refresh, not just bit 8 to be set.
  EXPECT_EQ(status() & 0x3F00u, 1u << 8);
  EXPECT_EQ(m.FpgaReg(129), 0x2202);
}

TEST(UsbModel, FaultsHitTheChosenRequests) {
  UsbCameraModel m;
  // The -1 fields match any value. Then come the matches to let pass, the number of times to
  // strike, the kind, the status to report and the length of a short reply.
  m.InjectFault(FaultRule{0xB9, -1, -1, -1, 1, 1, FaultKind::kShortReply, 0, 1});
  m.InjectFault(FaultRule{0xD0, -1, -1, -1, 0, 1, FaultKind::kWrongStatus, 0x07, 0});
  m.InjectFault(FaultRule{0xB6, -1, -1, -1, 0, 1, FaultKind::kSilence, 0, 0});
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).in.size(), 2u);  // the first passes
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).in.size(), 1u);
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).in.size(), 2u);  // one time only
  EXPECT_EQ(In(m, 0xD0, 1, 2, 1).in, (std::vector<uint8_t>{7}));
  EXPECT_EQ(m.SensorReg(2), 1);  // the write happened; only its answer is wrong
  EXPECT_EQ(In(m, 0xB6, 0, 0, 2).status, Xfer::kTimeout);
  m.Unplug();
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).status, Xfer::kNoDevice);
  m.Replug();
  EXPECT_EQ(In(m, 0xB9, 0, 0, 2).status, Xfer::kOk);
}

TEST(UsbModel, StreamsStampedFramesOfTheProgrammedSize) {
  CameraConfig cfg;
  cfg.scene.width = 32;
  UsbCameraModel m(cfg);
  In(m, 0xD6, 0, 33, 1);
  // With register 33 at 0, the value in register 34 is the whole frame size in bytes, one byte per
  // pixel.
  In(m, 0xD6, 1536, 34, 1);  // 32 x 48 pixels
  std::vector<uint8_t> buf(2000);
  size_t got = 0;
  EXPECT_EQ(m.BulkIn(0x82, buf.data(), buf.size(), &got), Xfer::kPending);  // FIFO stopped
  In(m, 0xB7, 0, 0, 1);
  for (uint32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(m.BulkIn(0x82, buf.data(), buf.size(), &got), Xfer::kOk);
    ASSERT_EQ(got, 16u + 1536u);  // a short transfer ends the frame
    // A 16-byte header precedes the pixels, with the frame number at byte 8, low byte first.
    // Numbering starts at 1.
    uint32_t frameNo = buf[8] | (buf[9] << 8);
    EXPECT_EQ(frameNo, n);
    uint32_t counter = 0;
    EXPECT_TRUE(CheckFrame(buf.data() + 16, 1536, &counter));
    EXPECT_EQ(counter, n);
    // The chart's grey card above its patches, R G R G ... then G B: 0.5 of
    // the warm light (1.0, 0.8, 0.4) at 0.37 of the nominal exposure 1.33,
    // plus a ripple of 2 at these pixels.
    EXPECT_EQ(buf[16 + 8], 63 + 2);
    EXPECT_EQ(buf[16 + 9], 50 + 2);
    EXPECT_EQ(buf[16 + 32 + 8], 50 + 2);
    EXPECT_EQ(buf[16 + 32 + 9], 25 + 2);
  }
  m.InjectBulkFault(BulkFaultRule{0, 1, BulkFaultKind::kShort, 10});
  ASSERT_EQ(m.BulkIn(0x82, buf.data(), 40, &got), Xfer::kOk);
  EXPECT_EQ(got, 10u);
  ASSERT_EQ(m.BulkIn(0x82, buf.data(), 40, &got), Xfer::kOk);  // a new frame starts
  // The shortened transfer used up frame 3, and its remainder is not delivered later, so this read
  // begins with the header of frame 4.
  EXPECT_EQ(buf[8], 4);
}
