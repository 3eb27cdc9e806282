// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraControlFixture.h"
#include "LogCapture.h"
#include "camera/QuorCamObject.h"
#include "camera/QuorCameraMgr.h"
#include "device/DevKeepAlive.h"

namespace {

using tavo_test::FakeCamera;
using DevPtr = std::shared_ptr<CQuorDevice>;

// Tests how a camera object binds to a device, forwards calls to it and lets it go, using a fake
// camera in place of hardware. The fixture's cam and dev point to the same fake: dev is handed to
// AttachDevice, while cam is used to script failures and to read back, through its seq, the calls
// that arrived. Forwarded calls need a successful attach first and are refused with -1 after a
// detach, while the serial number stored at attach outlives it. The keep-alive test needs no
// attached device and checks the manager's view of registered handles instead.
class CamObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = tavo_test::MakeFakeManager(nullptr);
    cam = std::make_shared<FakeCamera>("SN0001", "Line3");
    dev = cam;
    obj = std::make_unique<CQuorCamObject>(mgr.get());
  }
  // Declared before obj so that it is destroyed after it: members go in reverse order, and obj was
  // built with this manager's raw pointer.
  std::unique_ptr<QuorCameraMgr> mgr;
  std::shared_ptr<FakeCamera> cam;
  DevPtr dev;
  std::unique_ptr<CQuorCamObject> obj;
};

TEST_F(CamObjectTest, AttachOutcomes) {
  struct Case {
    const char* failOp;
    int failStatus;
    int want;
    const char* log;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {nullptr, 0, 0, "\"attach successfully, device SN SN0001\\n\"", {"Open", "GetDevSn"}},
      {"Open", -13, CAMERA_STATUS_DEVICE_OPEN_FAILED, "\"open failed\\n\"", {"Open"}},
      // Not attached, so closed again rather than left open.
      {"GetDevSn", -6, -6, "\"get device sn failed\\n\"", {"Open", "GetDevSn", "Close"}},
  };
  for (const auto& c : cases) {
    tavo_test::LogCapture log;
    // The fake is shared by all cases, so calls and scripted failures from the previous one must
    // be dropped first.
    cam->seq->Clear();
    cam->seq->ClearFailures();
    if (c.failOp) cam->seq->Fail(c.failOp, c.failStatus);
    // Replacing the object destroys the one before it, which is still attached after the first
    // case. The second case expects "Open" alone, so that destruction must not reach the device as
    // a "Close".
    obj = std::make_unique<CQuorCamObject>(mgr.get());
    EXPECT_EQ(obj->AttachDevice(dev), c.want) << c.log;
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
    EXPECT_EQ(cam->Ops(), c.ops) << c.log;
    EXPECT_EQ(obj->IsAttachedTo(cam.get()), c.want == 0);
    // A failed attach must leave no serial number behind, or isSameDevice could match a camera
    // that was never attached.
    EXPECT_STREQ(obj->DevSn(), c.want == 0 ? "SN0001" : "");
  }
}

TEST_F(CamObjectTest, DetachClosesOnceAndKeepsTheSerial) {
  ASSERT_EQ(obj->AttachDevice(dev), 0);
  double exposure = 0;
  EXPECT_EQ(obj->Img_GetExposure(&exposure), 0);
  EXPECT_TRUE(obj->UD_IsOnline());
  tavo_test::LogCapture log;
  cam->seq->Clear();
  obj->DetachDevice();
  EXPECT_EQ(cam->Ops(), std::vector<std::string>{"Close"});
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains(", SN SN0001\\n\""));
  EXPECT_FALSE(obj->IsAttachedTo(cam.get()));
  EXPECT_EQ(obj->Img_GetExposure(&exposure), -1);
  EXPECT_FALSE(obj->UD_IsOnline());
  EXPECT_EQ(obj->Open(), -1);
  EXPECT_EQ(obj->Close(), -1);
  // The camera is still recognised by the serial number stored at attach.
  EXPECT_TRUE(obj->isSameDevice(dev));
  DevPtr other = std::make_shared<FakeCamera>("SN0002", "x");
  EXPECT_FALSE(obj->isSameDevice(other));
  // A second detach does nothing and logs nothing.
  log.Clear();
  obj->DetachDevice();
  EXPECT_EQ(cam->Ops(), std::vector<std::string>{"Close"});
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CamObjectTest, SerialNumberFillingAllBytesIsTerminatedAndMatches) {
  // With no zero among its 32 characters, the copy in the object needs a terminator of its own;
  // without one, the string built from DevSn() would run on past the serial number.
  const std::string sn(32, '7');
  auto full = std::make_shared<FakeCamera>(sn, "x");
  DevPtr d = full;
  ASSERT_EQ(obj->AttachDevice(d), 0);
  EXPECT_EQ(std::string(obj->DevSn()), sn);
  obj->DetachDevice();
  EXPECT_TRUE(obj->isSameDevice(d));
}

TEST_F(CamObjectTest, ForwardersReachTheDeviceOrAnswerMinusOne) {
  struct Case {
    const char* op;  // the call the device sees
    std::function<int(CQuorCamObject&)> call;
  };
  // Captured by reference in the table below, so they must live as long as the cases do.
  unsigned int u = 0;
  _tSensorCfg cfg{};
  _stImageInfo info{};
  const Case cases[] = {
      {"SetExposure", [](CQuorCamObject& o) { return o.Img_SetExposure(5000.0); }},
      {"SetGain", [](CQuorCamObject& o) { return o.Img_SetGain(2000); }},
      {"GetGain", [&](CQuorCamObject& o) { return o.Img_GetGain(&u); }},
      {"SetBlackLevel", [](CQuorCamObject& o) { return o.Img_SetBlackLevel(3); }},
      {"SetSnapshotMode", [](CQuorCamObject& o) { return o.Img_SetSnapshotMode(2); }},
      {"GetSensorCfg", [&](CQuorCamObject& o) { return o.Img_GetSensorCfg(&cfg); }},
      {"GetImageInfo", [&](CQuorCamObject& o) { return o.Img_GetImageInfo(&info); }},
      {"SetAeTarget", [](CQuorCamObject& o) { return o.Img_SetAeTarget(100); }},
      {"Enable", [](CQuorCamObject& o) { return o.Img_Enable(); }},
      {"StartStream", [](CQuorCamObject& o) { return o.UD_StartStream(); }},
      {"StopCapture", [](CQuorCamObject& o) { return o.UD_StopCapture(); }},
      {"SetOutputPWM", [](CQuorCamObject& o) { return o.UD_SetOutputPWM(1, 100, 50); }},
      {"SetTriggerSignalType", [](CQuorCamObject& o) { return o.UD_SetTriggerSignalType(0, 2); }},
      {"GigeSetPacketDelayTime", [](CQuorCamObject& o) { return o.UD_GigeSetPacketDelayTime(9); }},
      {"SetIntValue", [](CQuorCamObject& o) { return o.UD_SetIntValue(1, 4); }},
      {"GetDeviceCfg",
       [](CQuorCamObject& o) { return o.UD_GetDeviceCfg(nullptr, nullptr, nullptr, nullptr); }},
  };
  ASSERT_EQ(obj->AttachDevice(dev), 0);
  for (const auto& c : cases) {
    cam->seq->Clear();
    cam->seq->Fail(c.op, -13, 0, 1);
    // -13 differs from the -1 given when nothing is attached, so it can only have come from the
    // fake.
    EXPECT_EQ(c.call(*obj), -13) << c.op;  // the device's own result
    EXPECT_EQ(cam->seq->Count(c.op), 1u) << c.op;
  }
  obj->DetachDevice();
  // The same calls without a device: -1 has to come from the object itself, with nothing recorded
  // by the fake.
  for (const auto& c : cases) {
    cam->seq->Clear();
    EXPECT_EQ(c.call(*obj), -1) << c.op;
    EXPECT_TRUE(cam->Ops().empty()) << c.op;
  }
}

class Watched : public CDevKeepAliveObj {};

TEST_F(CamObjectTest, KeepAliveRegistrationIsOnceAndCounted) {
  Watched w;
  EXPECT_EQ(obj->KLive_UnregisterDev(&w), 0);  // not registered: nothing to do
  EXPECT_FALSE(mgr->IsValidHandle(&w));
  EXPECT_EQ(obj->KLive_RegisterDev(&w), 0);
  // Repeating the registration succeeds but is not counted: the reconnect count below is still 1.
  // It reaches 2 only after an unregister and a new registration.
  EXPECT_EQ(obj->KLive_RegisterDev(&w), 0);
  EXPECT_TRUE(obj->KLive_IsRegister());
  EXPECT_TRUE(mgr->IsValidHandle(&w));
  EXPECT_EQ(obj->CameraGetReconnectCount(), 1);
  EXPECT_EQ(obj->KLive_UnregisterDev(&w), 0);
  EXPECT_FALSE(mgr->IsValidHandle(&w));
  EXPECT_EQ(obj->KLive_UnregisterDev(&w), 0);
  EXPECT_EQ(obj->KLive_RegisterDev(&w), 0);
  EXPECT_EQ(obj->CameraGetReconnectCount(), 2);
  // w lives on the stack and the manager outlives this test body, so the handle must be withdrawn
  // before w goes away.
  EXPECT_EQ(obj->KLive_UnregisterDev(&w), 0);
  // A watcher that refuses (null object) leaves the handle free to register.
  EXPECT_EQ(obj->KLive_RegisterDev(nullptr), -1);
  EXPECT_FALSE(obj->KLive_IsRegister());
}

}  // namespace
