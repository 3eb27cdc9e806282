// TEST_LABELS: unit
// TEST_TIMEOUT: 120
// Device information and on-camera data through the exports on a fake
// camera: serial numbers by level, the user-data area and its bounds, the
// friendly name, version texts, the current settings record, the integer
// values and the setting-page stubs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "FakeDevice.h"
#include "tavo_camera_sdk.h"
#include "tavo_camera_status.h"

namespace {

// The fake camera keeps a pointer to the storage, so both must outlast the open handle. TearDown
// closes it before the members are destroyed. Configuration changes go in while the camera is
// closed and take effect with the next Open().
class DeviceInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    cam = sys.Add("SN0001", "Line3");
    cam->SetStorage(&storage);
  }
  void TearDown() override { CloseCamera(); }
  void Open() {
    int n = 0;
    ASSERT_EQ(CameraEnumerateDevice(&n), 0);
    ASSERT_EQ(CameraInitEx3(&h, "SN0001"), 0);
    // Opening reads from the storage and drives the sensor. Clearing both logs afterwards leaves
    // just the calls a test causes itself.
    storage.log.Clear();
    cam->seq->Clear();
  }
  // May be called repeatedly: with a null handle it does nothing. Tests that close and reopen the
  // camera rely on this, since TearDown calls it again.
  void CloseCamera() {
    if (h) {
      EXPECT_EQ(CameraUnInit(h), 0);
    }
    h = nullptr;
  }

  tavo_test::FakeCameraSystem sys;
  tavo_test::FakeStorage storage;
  std::shared_ptr<tavo_test::FakeCamera> cam;
  void* h = nullptr;
};

TEST_F(DeviceInfo, SerialNumbersByLevel) {
  // Ten bytes are the nine characters and the terminating NUL.
  std::memcpy(storage.sn[1], "LEVEL-ONE", 10);
  Open();
  unsigned char sn[40];
  std::memset(sn, 0xAA, sizeof sn);
  EXPECT_EQ(CameraReadSN(h, sn, 0), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(sn), "SN0001");
  EXPECT_TRUE(storage.log.Ops().empty());  // the number read at open
  EXPECT_EQ(CameraReadSN(h, sn, 1), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(sn), "LEVEL-ONE");

  unsigned char in[32] = "NEW-2";
  EXPECT_EQ(CameraWriteSN(h, in, 2), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(storage.sn[2]), "NEW-2");

  storage.log.Clear();
  struct Case {
    bool write;
    int level;
  } refused[] = {{true, 0}, {true, 3}, {true, -1}, {false, -1}, {false, 3}};
  for (const Case& c : refused) {
    const int r = c.write ? CameraWriteSN(h, in, c.level) : CameraReadSN(h, sn, c.level);
    EXPECT_EQ(r, CAMERA_STATUS_PARAMETER_INVALID) << c.write << " " << c.level;
  }
  EXPECT_EQ(CameraReadSN(h, nullptr, 1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraWriteSN(h, nullptr, 1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(storage.log.Ops().empty());

  // Level 2 is fetched from the storage, unlike level 0, so a communication error there reaches
  // the caller unchanged.
  storage.log.Fail("GetDevSN", CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(CameraReadSN(h, sn, 2), CAMERA_STATUS_COMM_ERROR);
}

TEST_F(DeviceInfo, UserDataStaysInsideItsArea) {
  Open();  // the fixture's camera has 256 bytes of user data
  // Larger than the 256-byte area, so the lengths that are accepted, and 257, stay inside the
  // buffer.
  std::vector<unsigned char> data(300, 0x5C);
  struct Case {
    unsigned address;
    int length;
    int result;
    // Tells the two sources of the same status apart: a request refused by the bounds check leaves
    // no trace in the log, one refused by the storage does. A request let through counts two
    // operations, one save and one load.
    bool asked;  // the request reaches the storage
  } cases[] = {
      {0, 256, 0, true},
      {1, 256, CAMERA_STATUS_PARAMETER_INVALID, false},
      {255, 1, 0, true},
      {256, 0, CAMERA_STATUS_PARAMETER_INVALID, true},  // in range; the storage refuses 0 bytes
      {257, 0, CAMERA_STATUS_PARAMETER_INVALID, false},
      {0, 257, CAMERA_STATUS_PARAMETER_INVALID, false},
      {0, -1, CAMERA_STATUS_PARAMETER_INVALID, false},
      {0xFFFFFFFFu, 2, CAMERA_STATUS_PARAMETER_INVALID, false},  // would wrap to 1
      {16, 0x7FFFFFFF, CAMERA_STATUS_PARAMETER_INVALID, false},
  };
  // Address plus length may reach 256 but not pass it: 255 + 1 is accepted, 1 + 256 is not. The
  // last case, 16 + 0x7FFFFFFF, is beyond a signed 32-bit integer, so a signed sum could not be
  // relied on to catch it.
  for (const Case& c : cases) {
    storage.log.Clear();
    EXPECT_EQ(CameraSaveUserData(h, c.address, data.data(), c.length), c.result)
        << c.address << "+" << c.length;
    EXPECT_EQ(CameraLoadUserData(h, c.address, data.data(), c.length), c.result)
        << c.address << "+" << c.length;
    EXPECT_EQ(storage.log.Ops().size(), c.asked ? 2u : 0u) << c.address << "+" << c.length;
  }
  EXPECT_EQ(CameraSaveUserData(h, 0, nullptr, 4), CAMERA_STATUS_PARAMETER_INVALID);

  std::vector<unsigned char> text = {'u', 's', 'e', 'r'};
  ASSERT_EQ(CameraSaveUserData(h, 10, text.data(), 4), 0);
  EXPECT_EQ(std::vector<unsigned char>(storage.userData.begin() + 10, storage.userData.begin() + 14),
            text);
  std::vector<unsigned char> back(4, 0);
  ASSERT_EQ(CameraLoadUserData(h, 10, back.data(), 4), 0);
  EXPECT_EQ(back, text);
  CloseCamera();

  // The size appears in two records of the configuration, and both are set to zero before
  // reopening. A camera without the area answers NOT_SUPPORTED, even for a request that would
  // otherwise be out of bounds.
  cam->config.cfg.iUserDataSize = 0;
  cam->config.prop.iUserDataSize = 0;
  Open();
  EXPECT_EQ(CameraSaveUserData(h, 0, data.data(), 1), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(CameraLoadUserData(h, 0, data.data(), 1), CAMERA_STATUS_NOT_SUPPORTED);
}

TEST_F(DeviceInfo, FriendlyNameIsCachedAndTerminated) {
  Open();
  char out[40];
  std::memset(out, 0x7E, sizeof out);
  EXPECT_EQ(CameraGetFriendlyName(h, out), 0);
  EXPECT_STREQ(out, "Line3");

  // Forty characters do not fit the 32-byte name. It is cut to 31 and a NUL, and the reader writes
  // exactly those 32 bytes.
  std::string forty(40, 'n');
  ASSERT_EQ(CameraSetFriendlyName(h, &forty[0]), 0);
  std::memset(out, 0x7E, sizeof out);
  EXPECT_EQ(CameraGetFriendlyName(h, out), 0);
  EXPECT_EQ(std::string(out), std::string(31, 'n'));
  for (int i = 31; i < 32; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(out[32], 0x7E);  // 32 bytes written

  // A name the camera refuses is reported; the cached one stays.
  storage.log.Fail("SetDevFriendlyName", CAMERA_STATUS_COMM_ERROR);
  char other[] = "Other";
  EXPECT_EQ(CameraSetFriendlyName(h, other), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(CameraGetFriendlyName(h, out), 0);
  EXPECT_EQ(std::string(out), std::string(31, 'n'));
  EXPECT_EQ(CameraSetFriendlyName(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Reading into a null pointer is accepted and does nothing visible, whereas setting a null name
  // is an error.
  EXPECT_EQ(CameraGetFriendlyName(h, nullptr), 0);
}

TEST_F(DeviceInfo, VersionTextsAndDeviceType) {
  struct Case {
    int layout;
    const char* text;
  } cases[] = {{0x1009, "V1.0.0.9"}, {0x2013, "V2.0.1.3"}, {0x7FFF0321, "V0.3.2.1"}};
  for (const Case& c : cases) {
    cam->config.prop.iLayoutVersion = c.layout;
    Open();
    char out[32];
    std::memset(out, 0x7E, sizeof out);
    EXPECT_EQ(CameraGetInerfaceVersion(h, out), 0);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(out[31], 0x7E);  // at most 31 bytes written
    CloseCamera();
  }
  // A firmware text that fills its field without a NUL.
  std::memset(cam->config.misc.acFwVersion, 'v', sizeof cam->config.misc.acFwVersion);
  Open();
  char out[32];
  std::memset(out, 0x7E, sizeof out);
  EXPECT_EQ(CameraGetFirmwareVision(h, out), 0);
  // The field holds 16 characters and no terminator, so the reader has to stop at its end and add
  // the NUL itself.
  EXPECT_EQ(std::string(out), std::string(16, 'v'));
  EXPECT_EQ(out[31], 0x7E);
  unsigned type = 0;
  EXPECT_EQ(CameraGetDeviceType(h, &type), 0);
  EXPECT_EQ(type, 0x2001u);
  // A start value other than 0 shows that the call really writes its answer.
  int needed = 5;
  EXPECT_EQ(CameraCheckFwUpdate(h, &needed), 0);
  EXPECT_EQ(needed, 0);
  EXPECT_EQ(CameraGetFirmwareVision(h, nullptr), 0);
  EXPECT_EQ(CameraGetDeviceType(h, nullptr), 0);
  EXPECT_EQ(CameraGetInerfaceVersion(h, nullptr), 0);
}

TEST_F(DeviceInfo, CurrentDeviceInformation) {
  Open();
  _tDevLoadInfo info;
  // The pattern makes any field the call leaves untouched stand out from a genuine zero or one.
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(CameraGetCurDevInfo(h, &info), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  uint32_t valid = 0;
  std::memcpy(&valid, bytes + 596, 4);
  EXPECT_EQ(valid, 1u);
  EXPECT_STREQ(info.sDevInfo.acDevSn, "SN0001");
  // Default gains 150/128/170 in percent.
  uint32_t gains[3];
  // Gains are stored in units of 1/128 and reported as whole percent, rounded down: 150 / 128 is
  // 117.19 and gives 117, 170 / 128 is 132.81 and gives 132.
  std::memcpy(gains, bytes + 600 + 84, sizeof gains);
  EXPECT_EQ(gains[0], 117u);
  EXPECT_EQ(gains[1], 100u);
  EXPECT_EQ(gains[2], 132u);
  EXPECT_EQ(CameraGetCurDevInfo(h, nullptr), 0);
}

TEST_F(DeviceInfo, IntegerValues) {
  Open();
  EXPECT_EQ(CameraSetIntValue(h, emSdkValueType(0), 0), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetIntValue(h, emSdkValueType(5), 1), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(cam->seq->Calls("SetIntValue").empty());
  int v = -1;
  EXPECT_EQ(CameraGetIntValue(h, emSdkValueType(5), &v), 0);
  // The read may be recorded in either of the two logs, so their sum is checked: exactly one
  // request went to the camera.
  EXPECT_EQ(cam->Log().Calls("GetIntValue").size() + cam->seq->Calls("GetIntValue").size(), 1u);

  ASSERT_EQ(CameraSetIntValue(h, emSdkValueType(1), 7), 0);
  EXPECT_EQ(CameraGetIntValue(h, emSdkValueType(1), &v), 0);
  EXPECT_EQ(v, 7);
  // The value is kept only after the camera has accepted it, so type 3 still reads 0 after this
  // failure.
  cam->seq->Fail("SetIntValue", CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(CameraSetIntValue(h, emSdkValueType(3), 9), CAMERA_STATUS_COMM_ERROR);
  EXPECT_EQ(CameraGetIntValue(h, emSdkValueType(3), &v), 0);
  EXPECT_EQ(v, 0);  // not kept
  cam->seq->ClearFailures();

  // Type 0 reopens the stream with the value.
  cam->seq->Clear();
  ASSERT_EQ(CameraSetIntValue(h, emSdkValueType(0), 44), 0);
  EXPECT_EQ(cam->seq->Calls("OpenStream").size(), 1u);
  EXPECT_EQ(cam->lastInit.uParam108, 44u);
  EXPECT_EQ(CameraGetIntValue(h, emSdkValueType(0), &v), 0);
  EXPECT_EQ(v, 44);
  EXPECT_EQ(CameraGetIntValue(h, emSdkValueType(0), nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

TEST_F(DeviceInfo, UpgradeAndStubs) {
  Open();
  // The callback is a plain function pointer without captures, so the vector that collects the
  // percentages travels through the context argument.
  struct Progress {
    static void Call(int percent, void* context) {
      static_cast<std::vector<int>*>(context)->push_back(percent);
    }
  };
  std::vector<int> seen;
  EXPECT_EQ(CameraUpgrade(h, "/nowhere.bin", &Progress::Call, &seen), 0);
  EXPECT_EQ(seen, std::vector<int>{100});
  cam->Fail("Upgrade", CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(CameraUpgrade(h, "/nowhere.bin", nullptr, nullptr), CAMERA_STATUS_NOT_SUPPORTED);

  _tSdkImageResolution res{};
  // Null is refused as an invalid parameter, while a valid struct gets the plain -1 of a function
  // that offers no such dialog.
  EXPECT_EQ(CameraCustomizeResolution(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraCustomizeResolution(h, &res), -1);
  int x = 0;
  EXPECT_EQ(CameraCustomizeReferWin(h, 0, &x, &x, &x, &x), -1);
  EXPECT_EQ(CameraShowSettingPage(h, 1), 0);
  EXPECT_EQ(CameraSetActivePage(h, 3, 4), 0);
  EXPECT_EQ(CameraCreateSettingPageEx(h, &x), 0);
}

}  // namespace
