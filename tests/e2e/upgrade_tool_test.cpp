// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// upgrade_tool run as its own process beside a simulated GigE camera in the
// private namespace: an upgrade by serial number with its progress lines and
// the firmware in the camera's flash, files the camera refuses, and command
// lines that never reach an upgrade.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "E2eCamera.h"
#include "E2eTool.h"
#include "WaitFor.h"
#include "sim/gige/SimWire.h"
#include "unit/fixtures/UpgradeFileBuilder.h"

namespace {

using tavo_e2e::SimulatedCamera;
using upgrade_test::Bytes;
using upgrade_test::Pattern;
using upgrade_test::TempFile;
using upgrade_test::UpgradeFile;

constexpr uint32_t kMcuRegion = 0x5C000;  // microcontroller firmware, FPGA type 201
constexpr uint32_t kMcuElement = 1;

using tavo_e2e::ToolRun;

// The tool writes nothing to standard error, so any diagnostic shows in
// the comparison.
ToolRun Tool(const std::string& args) { return tavo_e2e::RunTool("upgrade_tool", args); }

std::string Usage() {
  const std::string prog = tavo_e2e::ToolPath("upgrade_tool");
  return prog + " usage:\n" + prog +
         " [-i camera_index] [-s camera_sn] [-n camera_friendly_name] [-f upgrade_file_path] [-h]\n"
         "-i: open camera by scan index\n"
         "-s: open camera by camera sn\n"
         "-n: open camera by camera friendly name\n"
         "-f: upgrade file path\n"
         "-h: print this usage\n";
}

UpgradeFile FileForCamera() {
  UpgradeFile f;
  f.deviceType = tavo_e2e::kDeviceClassGige;
  f.supported = {{tavo_e2e::kSensorImx290C, tavo_e2e::kBoardGigeImx290}};
  return f;
}

class UpgradeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(cam.Start(&why)) << why;
    factoryMcu = cam.sim().Flash(kMcuRegion, 4096);
  }
  size_t Erases() { return cam.sim().CountOf(gigesim::kCmdFlashErase); }
  // Each run opens the camera anew: the control a previous run released (or
  // whose heartbeat lapsed on a loaded machine) is free before it starts.
  // The tool enumerates once, and its first scan waits at most 1.5 s for a
  // discovery cycle of 1 s: a loaded machine may end that wait before the
  // answer is in. A run that found no camera attempted nothing, so it is
  // run again; a camera that never answers still fails every attempt.
  ToolRun Run(const std::string& args) {
    EXPECT_TRUE(tavo_test::WaitFor([&] { return cam.sim().ControlOwner().empty(); },
                                   std::chrono::seconds(30)))
        << cam.sim().ControlOwner();
    ToolRun r = Tool(args);
    for (int again = 0; again < 4 && r.out == "Can't find camera\n"; ++again) r = Tool(args);
    return r;
  }

  SimulatedCamera cam{"UPT00003", "127.0.0.3"};
  Bytes factoryMcu;
};

TEST_F(UpgradeTool, UpgradesBySerialNumberWithProgressAndTheFlashHoldsTheFirmware) {
  UpgradeFile f = FileForCamera();
  const Bytes firmware = Pattern(2048, 3);
  f.Add(kMcuElement, firmware);
  const TempFile file(f.Encode());

  const ToolRun r = Run(std::string("-s UPT00003 -f ") + file.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  // Four 512-byte blocks of 2048 bytes: 512 x 99 / 2048 = 24, then 49, 74, 99.
  EXPECT_EQ(r.out,
            "upgrade percent 0\n"
            "upgrade percent 24\n"
            "upgrade percent 49\n"
            "upgrade percent 74\n"
            "upgrade percent 99\n"
            "upgrade percent 100\n"
            "upgrade successfully\n"
            "please reconnect gige camera power cable and reboot the camera\n");
  EXPECT_EQ(cam.sim().Flash(kMcuRegion, firmware.size()), firmware);
  EXPECT_EQ(cam.sim().Flash(kMcuRegion + 2048, 2048), Bytes(2048, 0xFF));
}

TEST_F(UpgradeTool, FilesTheCameraRefusesExitNonZeroWithTheirMessageAndEraseNothing) {
  UpgradeFile otherBoard = FileForCamera();
  otherBoard.supported = {{tavo_e2e::kSensorImx290C, tavo_e2e::kBoardGigeImx290 + 1}};
  otherBoard.Add(kMcuElement, Pattern(600));
  UpgradeFile usbFile = FileForCamera();
  usbFile.deviceType = 0x1301;
  usbFile.Add(kMcuElement, Pattern(600));
  UpgradeFile truncated = FileForCamera();
  truncated.Add(kMcuElement, Pattern(600));
  truncated.cutTail = 10;
  UpgradeFile tooLarge = FileForCamera();  // more than the region up to the FPGA's
  tooLarge.Add(kMcuElement, Pattern(0x70000 - kMcuRegion + 1));
  UpgradeFile badMagic = FileForCamera();
  badMagic.magic ^= 1;
  badMagic.Add(kMcuElement, Pattern(600));

  const struct {
    const char* name;
    UpgradeFile file;
    const char* says;
  } rows[] = {
      {"another board", otherBoard, "this upgrade file don't support current camera\n"},
      {"a USB 3.0 file", usbFile, "this upgrade file don't support current camera\n"},
      {"wrong file magic", badMagic, "this upgrade file don't support current camera\n"},
      {"payload cut short", truncated, "read upgrade file data failed\n"},
      {"element beyond its region", tooLarge, "read upgrade file data failed\n"},
  };
  for (const auto& row : rows) {
    const TempFile file(row.file.Encode());
    const ToolRun r = Run(std::string("-s UPT00003 -f ") + file.Path());
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.out;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << row.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("upgrade successfully"), std::string::npos) << row.name;
  }
  const ToolRun missing = Run("-s UPT00003 -f /nonexistent/upgrade.bin");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "open upgrade file failed\n");
  EXPECT_EQ(Erases(), 0u);
  EXPECT_EQ(cam.sim().Flash(kMcuRegion, factoryMcu.size()), factoryMcu);
}

TEST_F(UpgradeTool, CommandLinesThatNeverReachAnUpgrade) {
  UpgradeFile f = FileForCamera();
  f.Add(kMcuElement, Pattern(600));
  const TempFile file(f.Encode());
  const std::string path = file.Path();
  const struct {
    std::string args;
    std::string says;
  } rows[] = {
      {"-h", Usage()},
      {"-s UPT00003", Usage()},                         // no file
      {"-f " + path, Usage()},                          // no camera
      {"-i abc -f " + path, Usage()},                   // not an index: never camera 0
      {"-i 0x0 -f " + path, Usage()},
      {"-i '' -f " + path, Usage()},
      {"-x -s UPT00003 -f " + path, Usage()},           // an unknown option
      {"-s UPT00003 -f", Usage()},                      // an option without its argument
      {"extra -s UPT00003 -f " + path, Usage()},        // options end at the first operand
      {"-s NOSUCHSN -f " + path, "open camera failed\n"},
      {"-i 7 -f " + path, "open camera failed\n"},
  };
  for (const auto& row : rows) {
    const ToolRun r = Run(row.args);
    EXPECT_EQ(r.status, 255) << row.args;
    EXPECT_EQ(r.out, row.says) << row.args;
  }
  EXPECT_EQ(Erases(), 0u);
}

TEST_F(UpgradeTool, TheFirstCameraOptionOpensAndTheOrderOfTheFileDoesNotMatter) {
  UpgradeFile f = FileForCamera();
  const Bytes firmware = Pattern(700, 11);
  f.Add(kMcuElement, firmware);
  const TempFile file(f.Encode());
  // -i 0 opens the only camera; the -s that follows names no camera and is
  // ignored, as the -f before them counts as well as one after.
  const ToolRun r = Run(std::string("-f ") + file.Path() + " -i 0 -s NOSUCHSN");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("upgrade percent 100\nupgrade successfully\n"), std::string::npos) << r.out;
  EXPECT_EQ(cam.sim().Flash(kMcuRegion, firmware.size()), firmware);

  // By friendly name.
  UpgradeFile g = FileForCamera();
  const Bytes next = Pattern(900, 17);
  g.Add(kMcuElement, next);
  const TempFile second(g.Encode());
  const ToolRun byName = Run(std::string("-n cam-UPT00003 -f ") + second.Path());
  EXPECT_EQ(byName.status, 0) << byName.out;
  EXPECT_EQ(cam.sim().Flash(kMcuRegion, next.size()), next);
}

}  // namespace
