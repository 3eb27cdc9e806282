// TEST_LABELS: unit
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "LogCapture.h"
#include "device/QuorDevice.h"
#include "sensors/SensorInf.h"
#include "tavo_camera_status.h"

namespace {

using tavo_test::FakeCall;
using tavo_test::FakeCallLog;
using tavo_test::FakeDevice;
using tavo_test::FakeSensor;
using tavo_test::ScopedSensorFactory;

// A device with a recording driver installed.
struct DeviceWithSensor {
  // Members are destroyed in reverse order, so dev, which owns the driver, goes last, after this
  // struct has dropped its own reference to the log. The driver was handed the log as a
  // shared_ptr, not as a plain address.
  FakeDevice dev;
  std::shared_ptr<FakeCallLog> sensorLog = std::make_shared<FakeCallLog>();
  // Not an owner. It dangles once the device frees or replaces its driver, for example after a
  // successful UninitSensor.
  FakeSensor* sensor = nullptr;
  DeviceWithSensor() {
    auto s = std::make_unique<FakeSensor>(SENSOR_IMX290C, &dev, sensorLog);
    // The address has to be taken here, because the move into InstallSensor leaves s empty.
    sensor = s.get();
    dev.InstallSensor(std::move(s));
    // Whatever construction and installation recorded is dropped, so a test can compare the whole
    // log with just the operations it triggers itself.
    sensorLog->Clear();
  }
};

// One row per sensor operation: how to call it on the device, the driver
// operation it must reach and the arguments that must arrive.
struct ForwardCase {
  // Used twice: as the name expected in the driver's log and as the key under which a failure is
  // scripted for that operation.
  const char* op;
  // Takes the base class, so each row goes through the interface of CQuorDevice and not through
  // anything particular to the fake.
  std::function<int(CQuorDevice&)> call;
  // Floating-point arguments are expected as whole numbers, so SetExposure(1500.0) arrives as
  // 1500. Operations that only take output pointers expect an empty list.
  std::vector<int64_t> args;
};

// The output variables are static because the returned lambdas run after this function has ended.
// Static locals also need no capture. All rows share them, and their contents are never checked,
// only the call and its status.
std::vector<ForwardCase> ForwardCases() {
  static double d;
  static unsigned int u, u2;
  static int i;
  static SensorType_Tag tag;
  static _tSensorCfg cfg;
  static _stImageInfo info;
  static _tSdkImageResolution res;
  return {
      {"SetImageMode", [](CQuorDevice& x) { return x.SetImageMode(3); }, {3}},
      {"GetExpParam", [](CQuorDevice& x) { return x.GetExpParam(&u); }, {}},
      {"SetExposureLines", [](CQuorDevice& x) { return x.SetExposureLines(77); }, {77}},
      {"SetExposure", [](CQuorDevice& x) { return x.SetExposure(1500.0); }, {1500}},
      {"GetExposure", [](CQuorDevice& x) { return x.GetExposure(&d); }, {}},
      {"GetExposureLineTime", [](CQuorDevice& x) { return x.GetExposureLineTime(&d); }, {}},
      {"SetFrameTime", [](CQuorDevice& x) { return x.SetFrameTime(40000.0); }, {40000}},
      {"GetFrameTime", [](CQuorDevice& x) { return x.GetFrameTime(&d); }, {}},
      {"SetFrameSpeed", [](CQuorDevice& x) { return x.SetFrameSpeed(2); }, {2}},
      {"GetFrameSpeed", [](CQuorDevice& x) { return x.GetFrameSpeed(&i); }, {}},
      {"GetFrameParam", [](CQuorDevice& x) { return x.GetFrameParam(&u, &u2); }, {}},
      {"SetResolution", [](CQuorDevice& x) { return x.SetResolution(640, 480); }, {640, 480}},
      {"GetGainParam", [](CQuorDevice& x) { return x.GetGainParam(&u, nullptr); }, {}},
      {"SetGain", [](CQuorDevice& x) { return x.SetGain(2500); }, {2500}},
      {"GetGain", [](CQuorDevice& x) { return x.GetGain(&u); }, {}},
      {"SetBlackLevel", [](CQuorDevice& x) { return x.SetBlackLevel(-3); }, {-3}},
      {"GetBlackLevel", [](CQuorDevice& x) { return x.GetBlackLevel(&i); }, {}},
      {"SetWdrState", [](CQuorDevice& x) { return x.SetWdrState(1); }, {1}},
      {"GetWdrState", [](CQuorDevice& x) { return x.GetWdrState(&i); }, {}},
      {"Enable", [](CQuorDevice& x) { return x.Enable(); }, {}},
      {"Disable", [](CQuorDevice& x) { return x.Disable(); }, {}},
      {"SetSnapshotMode", [](CQuorDevice& x) { return x.SetSnapshotMode(2); }, {2}},
      {"SnapshotTrigger", [](CQuorDevice& x) { return x.SnapshotTrigger(); }, {}},
      {"GetSensorType", [](CQuorDevice& x) { return x.GetSensorType(&tag); }, {}},
      {"GetSensorCfg", [](CQuorDevice& x) { return x.GetSensorCfg(&cfg); }, {}},
      {"GetImageInfo", [](CQuorDevice& x) { return x.GetImageInfo(&info); }, {}},
      {"SetImageResolution", [](CQuorDevice& x) { return x.SetImageResolution(&res); }, {}},
      {"GetImageResolution", [](CQuorDevice& x) { return x.GetImageResolution(&res); }, {}},
      {"SetImageResolutionOffset",
       [](CQuorDevice& x) { return x.SetImageResolutionOffset(16, -8); },
       {16, -8}},
      {"SetAeTarget", [](CQuorDevice& x) { return x.SetAeTarget(120); }, {120}},
  };
}

// Each row gets its own device, so an unexpected call can be blamed on the operation named in the
// message.
TEST(QuorDeviceSensorOps, WithoutDriverEveryOperationAnswersNoSensorAndCallsNothing) {
  const auto cases = ForwardCases();
  // Guards the table itself: a row lost by accident would otherwise just shrink the coverage.
  // Adding an operation means raising this number too.
  ASSERT_EQ(cases.size(), 30u);
  for (const auto& c : cases) {
    FakeDevice dev;
    EXPECT_EQ(c.call(dev), CAMERA_STATUS_NO_SENSOR) << c.op;
    // This is the log of the device, not of a driver, so it shows that the missing driver is
    // noticed before the device is asked for anything.
    EXPECT_TRUE(dev.Log().Calls().empty()) << c.op;
  }
}

// Every row runs twice on the same device: once plainly, to compare name and arguments, and once
// with a scripted failure, to see the status passed through.
TEST(QuorDeviceSensorOps, WithDriverEachReachesItsNamesakeWithArgumentsAndResult) {
  for (const auto& c : ForwardCases()) {
    DeviceWithSensor d;
    EXPECT_EQ(c.call(d.dev), CAMERA_STATUS_SUCCESS) << c.op;
    const auto calls = d.sensorLog->Calls();
    // Must be an ASSERT, since the next checks index calls[0]. Requiring exactly one entry also
    // rules out an operation that reaches the driver twice or calls a second one on the way.
    ASSERT_EQ(calls.size(), 1u) << c.op;
    EXPECT_EQ(calls[0].op, c.op);
    EXPECT_EQ(calls[0].args, c.args) << c.op;
    // The driver's status comes back unchanged.
    d.sensorLog->Fail(c.op, CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(c.call(d.dev), CAMERA_STATUS_IO_ERROR) << c.op;
  }
}

TEST(QuorDeviceInitSensor, ExistingDriverOnlyRerunsInitWithoutReadingStorage) {
  // No storage object: reading the sensor type would stop the process.
  DeviceWithSensor d;
  // With a type other than 0 a first initialisation would run the logic check, as the failure
  // table below shows. The zero count at the end therefore comes from the existing driver and not
  // from the type.
  d.dev.SetFpgaType(7);
  InitCameraParam_Tag param{};
  EXPECT_EQ(d.dev.InitSensor(&param), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(d.dev.InitSensor(&param), CAMERA_STATUS_SUCCESS);
  // One Init per call and no destructor entry: the same driver is kept and initialised again, not
  // replaced.
  EXPECT_EQ(d.sensorLog->Ops(), (std::vector<std::string>{"Init", "Init"}));
  EXPECT_EQ(d.dev.Count("Fpga_check"), 0u);
}

TEST(QuorDeviceInitSensor, InitFailureIsLoggedReturnedAndKeepsTheDriver) {
  tavo_test::LogCapture log;
  DeviceWithSensor d;
  d.sensorLog->Fail("Init", CAMERA_STATUS_IO_ERROR);
  InitCameraParam_Tag param{};
  EXPECT_EQ(d.dev.InitSensor(&param), CAMERA_STATUS_IO_ERROR);
  EXPECT_TRUE(d.dev.HasSensor());
  // The closing bracket ends the log prefix, so the match also pins that this message follows it
  // directly, without the __T( ) wrapper other messages carry. The doubled backslashes mean the
  // log holds the escape sequences as visible characters. The failure text checks for an empty log
  // before it takes the first line.
  EXPECT_TRUE(log.Contains("]\"InitSensor failed\\r\\n\"")) << (log.Lines().empty() ? "" : log.Lines()[0]);
}

// A device open on in-memory storage that stores `type`.
struct OpenDevice {
  FakeDevice dev;
  tavo_test::FakeStorage storage;
  explicit OpenDevice(SensorTypeE type = SENSOR_MT9M001) {
    storage.sensorType = type;
    // The device receives the address of a member, so an OpenDevice has to stay where it was
    // built; a copied device would still point at the storage of the first one.
    dev.SetStorage(&storage);
  }
};

TEST(QuorDeviceInitSensor, FirstInitReadsTheStoredTypeAndMakesACheckedDriver) {
  OpenDevice o;
  auto sensorLog = std::make_shared<FakeCallLog>();
  // Has to be alive while InitSensor runs, since the driver is requested from it. Drivers it makes
  // write to sensorLog.
  ScopedSensorFactory factory(sensorLog);
  InitCameraParam_Tag param{};
  EXPECT_EQ(o.dev.InitSensor(&param), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(o.dev.StoredSensorType(), SENSOR_MT9M001);
  // Each request is a pair of sensor type and a flag asking for a checked driver. Comparing the
  // whole list also shows that the factory was asked only once.
  EXPECT_EQ(factory.Requests(), (std::vector<std::pair<SensorTypeE, bool>>{{SENSOR_MT9M001, true}}));
  EXPECT_EQ(sensorLog->Ops(), std::vector<std::string>{"Init"});
  // FPGA type 0: the logic is never checked.
  EXPECT_EQ(o.dev.Count("Fpga_check"), 0u);
}

// Walks the steps of a first InitSensor in order: read the stored type, check the logic, ask the
// factory. factoryAsked tells how far each row got.
TEST(QuorDeviceInitSensor, FailuresBeforeTheDriverExists) {
  const struct {
    const char* what;
    // 7 lets the logic check run, 0 skips it. That is why the refused-sensor row uses 0: only the
    // factory can stop it.
    int fpgaType;
    int storageStatus;  // of GetSensorType
    // 0 here and in storageStatus means that no failure is scripted.
    int fpgaCheck;
    bool refuse;
    int expected;
    // With nullptr the log is not examined at all; it does not claim that nothing was logged.
    const char* logged;
    bool factoryAsked;
  } rows[] = {
      {"stored type unreadable", 7, CAMERA_STATUS_IO_ERROR, 0, false, CAMERA_STATUS_IO_ERROR,
       "__T(\"get sensor type failed\\r\\n\")", false},
      {"logic check fails", 7, 0, CAMERA_STATUS_FPGA_CONFIG_FAILED, false, CAMERA_STATUS_NO_SENSOR,
       "__T(\"sensor manual set failed\\r\\n\")", false},
      {"logic check other error", 7, 0, CAMERA_STATUS_IO_ERROR, false, CAMERA_STATUS_SUCCESS, nullptr,
       true},
      {"sensor refused", 0, 0, 0, true, CAMERA_STATUS_NO_SENSOR,
       "__T(\"sensor manual set failed\\r\\n\")", true},
  };
  // The storage error is returned as it is, while a failed logic check and a refused sensor both
  // become CAMERA_STATUS_NO_SENSOR. The third row is the exception that succeeds: of the two check
  // errors tried, only CAMERA_STATUS_FPGA_CONFIG_FAILED stops the initialisation, and
  // CAMERA_STATUS_IO_ERROR lets it go on to the factory.
  for (const auto& r : rows) {
    tavo_test::LogCapture log;
    OpenDevice o;
    o.dev.SetFpgaType(r.fpgaType);
    if (r.storageStatus) o.storage.log.Fail("GetSensorType", r.storageStatus);
    if (r.fpgaCheck) o.dev.Fail("Fpga_check", r.fpgaCheck);
    // Made anew for each row, so Requests() below holds the requests of this row alone.
    ScopedSensorFactory factory(std::make_shared<FakeCallLog>(),
                                r.refuse ? ScopedSensorFactory::Refuse::kAll
                                         : ScopedSensorFactory::Refuse::kNone);
    InitCameraParam_Tag param{};
    EXPECT_EQ(o.dev.InitSensor(&param), r.expected) << r.what;
    // The expected status doubles as the expected driver state: a failed first initialisation must
    // leave no driver behind.
    EXPECT_EQ(o.dev.HasSensor(), r.expected == CAMERA_STATUS_SUCCESS) << r.what;
    EXPECT_EQ(!factory.Requests().empty(), r.factoryAsked) << r.what;
    if (r.logged) {
      EXPECT_TRUE(log.Contains(r.logged)) << r.what;
    }
  }
}

TEST(QuorDeviceStorage, IdentityOperationsForwardToTheirStorageOperation) {
  // The rows capture these buffers by reference, so they must outlive the table. Their contents
  // after a call are not compared.
  unsigned char sn[32] = {'S', 'N'};
  char text[32] = "text";
  unsigned int word = 0;
  SensorTypeE type{};
  const struct {
    // The storage name often differs from the device name: DevWriteSN must reach SetDevSN, and
    // DevSaveUserData must reach WriteDevUserData. Swapping a getter and a setter would show up
    // here.
    const char* storageOp;
    std::function<int(CQuorDevice&)> call;
  } rows[] = {
      {"SetDevSN", [&](CQuorDevice& d) { return d.DevWriteSN(sn, 1); }},
      {"GetDevSN", [&](CQuorDevice& d) { return d.DevReadSN(sn, 2); }},
      {"WriteDevUserData", [&](CQuorDevice& d) { return d.DevSaveUserData(8, sn, 4); }},
      {"ReadDevUserData", [&](CQuorDevice& d) { return d.DevLoadUserData(8, sn, 4); }},
      {"GetDevFriendlyName", [&](CQuorDevice& d) { return d.DevGetFriendlyName(text); }},
      {"SetDevFriendlyName", [&](CQuorDevice& d) { return d.DevSetFriendlyName(text); }},
      {"SetDevProductName", [&](CQuorDevice& d) { return d.DevSetProductName(text); }},
      {"GetDevProductName", [&](CQuorDevice& d) { return d.DevGetProductName(text); }},
      {"SetDevProductSeries", [&](CQuorDevice& d) { return d.DevSetProductSeries(text); }},
      {"GetDevProductSeries", [&](CQuorDevice& d) { return d.DevGetProductSeries(text); }},
      {"GetDevDeviceID", [&](CQuorDevice& d) { return d.DevGetDeviceID(&word); }},
      {"SetDevDeviceID", [&](CQuorDevice& d) { return d.DevSetDeviceID(5); }},
      {"GetDevDevicePortType", [&](CQuorDevice& d) { return d.DevGetDevicePortType(text); }},
      {"SetDevDevicePortType", [&](CQuorDevice& d) { return d.DevSetDevicePortType(text); }},
      {"GetDevDeviceMonoCfg", [&](CQuorDevice& d) { return d.DevGetDeviceMonoCfg(&word); }},
      {"SetDevDeviceMonoCfg", [&](CQuorDevice& d) { return d.DevSetDeviceMonoCfg(1); }},
      {"GetSensorType", [&](CQuorDevice& d) { return d.DevGetSensorType(&type); }},
      {"SetSensorType", [&](CQuorDevice& d) { return d.DevSetSensorType(SENSOR_IMX335C); }},
  };
  for (const auto& r : rows) {
    OpenDevice o;
    EXPECT_EQ(r.call(o.dev), CAMERA_STATUS_SUCCESS) << r.storageOp;
    // Compares the whole list, so an extra storage access would fail as well. It has to come
    // before the second call, which would add to the log.
    EXPECT_EQ(o.storage.log.Ops(), std::vector<std::string>{r.storageOp});
    o.storage.log.Fail(r.storageOp, CAMERA_STATUS_COMM_ERROR);
    EXPECT_EQ(r.call(o.dev), CAMERA_STATUS_COMM_ERROR) << r.storageOp;
  }
  OpenDevice o;
  // Checked apart from the table because it returns the storage object itself and not a status.
  EXPECT_EQ(o.dev.GetEEPromData(), &o.storage);
}

TEST(QuorDeviceUninitSensor, Flows) {
  {
    FakeDevice dev;
    EXPECT_EQ(dev.UninitSensor(), CAMERA_STATUS_NO_SENSOR);
  }
  {
    // A failing Uninit keeps the driver, so a second call runs it again.
    DeviceWithSensor d;
    // The last two arguments limit the failure to a single call: the first Uninit below fails and
    // the second goes through.
    d.sensorLog->Fail("Uninit", CAMERA_STATUS_COMM_ERROR, 0, 1);
    EXPECT_EQ(d.dev.UninitSensor(), CAMERA_STATUS_COMM_ERROR);
    EXPECT_TRUE(d.dev.HasSensor());
    EXPECT_EQ(d.dev.UninitSensor(), CAMERA_STATUS_SUCCESS);
    EXPECT_FALSE(d.dev.HasSensor());
    // The destructor entry follows the second Uninit, so the driver is freed only after it shut
    // down successfully. From here on d.sensor must not be used.
    EXPECT_EQ(d.sensorLog->Ops(), (std::vector<std::string>{"Uninit", "Uninit", "~FakeSensor"}));
    // The device now answers as if it had never had a driver.
    EXPECT_EQ(d.dev.SetGain(1000), CAMERA_STATUS_NO_SENSOR);
  }
}

TEST(QuorDeviceLifecycle, LogsCreationAndDeletionAndFreesTheDriver) {
  tavo_test::LogCapture log;
  auto sensorLog = std::make_shared<FakeCallLog>();
  // Declared outside the block because the log is searched only after the device is gone.
  char created[64], deleted[64];
  {
    FakeDevice dev;
    // The expected text contains the device's address, which is known only once the object exists.
    // The creation line is already logged by then; the deletion line is still to come.
    std::snprintf(created, sizeof(created), "__T(\"new device %p\\r\\n\")", static_cast<void*>(&dev));
    std::snprintf(deleted, sizeof(deleted), "__T(\"delete device %p\\r\\n\")", static_cast<void*>(&dev));
    dev.InstallSensor(std::make_unique<FakeSensor>(SENSOR_IMX178C, &dev, sensorLog));
  }
  EXPECT_TRUE(log.Contains(created));
  EXPECT_TRUE(log.Contains(deleted));
  // Nobody called UninitSensor, so the device's destructor alone frees the driver, and exactly
  // once.
  EXPECT_EQ(sensorLog->Count("~FakeSensor"), 1u);
}

TEST(QuorDeviceIdentity, SerialNumberIsCopiedAsAWhole32ByteField) {
  FakeDevice dev;
  dev.SetSerial("0123456789ABCDEF0123456789ABCDEF");  // 32 characters
  // Eight bytes larger than the field and filled with a marker, so that a write past byte 31
  // becomes visible.
  char out[40];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(dev.GetDevSn(out), CAMERA_STATUS_SUCCESS);
  // Compared by length, since a serial number that fills all 32 bytes leaves no room for a
  // terminator and out is not a C string.
  EXPECT_EQ(std::memcmp(out, "0123456789ABCDEF0123456789ABCDEF", 32), 0);
  EXPECT_EQ(out[32], '#');  // no terminator written past the field
  EXPECT_EQ(dev.GetDevSn(nullptr), CAMERA_STATUS_PARAMETER_INVALID);

  // The comparison covers the 32 bytes, terminated or not.
  EXPECT_TRUE(dev.IsSameDevice(out));
  // Differs only in the last of the 32 characters, so a comparison that stopped one byte early
  // would miss it.
  EXPECT_FALSE(dev.IsSameDevice("0123456789ABCDEF0123456789ABCDEX"));
  // With a short serial the terminator takes part in the comparison. "SN-77" differs at index 4,
  // where the stored text ends, and "SN-" differs at index 3, so neither a longer text nor a
  // prefix matches.
  dev.SetSerial("SN-7");
  EXPECT_TRUE(dev.IsSameDevice("SN-7"));
  EXPECT_FALSE(dev.IsSameDevice("SN-77"));
  EXPECT_FALSE(dev.IsSameDevice("SN-"));
}

TEST(QuorDeviceIdentity, NamesAreFixedAtConstructionAndCopiedBounded) {
  FakeDevice dev("bus:1:address:9", "libusb camera", "V1.26");
  EXPECT_STREQ(dev.GetSymbolicName(), "bus:1:address:9");
  EXPECT_TRUE(dev.IsSameSymbolicName("bus:1:address:9"));
  EXPECT_FALSE(dev.IsSameSymbolicName("bus:1:address:1"));
  // Shares only the first constructor argument with dev. It still counts as the same, so product
  // name and driver version play no part in the comparison.
  FakeDevice same("bus:1:address:9", "x", "y");
  FakeDevice other("bus:2:address:9", "x", "y");
  EXPECT_TRUE(dev.IsSameSymbolicName(same));
  EXPECT_FALSE(dev.IsSameSymbolicName(other));

  char product[256];
  EXPECT_EQ(dev.GetProductName(product), CAMERA_STATUS_SUCCESS);
  EXPECT_STREQ(product, "libusb camera");
  // A null buffer counts as success here and for GetDrvVersion, unlike GetDevSn, which answers
  // CAMERA_STATUS_PARAMETER_INVALID.
  EXPECT_EQ(dev.GetProductName(nullptr), CAMERA_STATUS_SUCCESS);

  char version[8];
  std::memset(version, '#', sizeof(version));
  // Of "V1.26" a size of 4 leaves room for three characters plus the terminator at index 3. Index
  // 4 is the first byte the call may not touch.
  EXPECT_EQ(dev.GetDrvVersion(version, 4), CAMERA_STATUS_SUCCESS);
  EXPECT_STREQ(version, "V1.");  // at most `size` bytes including the NUL
  EXPECT_EQ(version[4], '#');
  EXPECT_EQ(dev.GetDrvVersion(nullptr, 4), CAMERA_STATUS_SUCCESS);
}

TEST(QuorDeviceIdentity, StreamOpenNeedsASuccessfulStateRead) {
  FakeDevice dev;
  EXPECT_FALSE(dev.IsStreamOpen());
  dev.streamOpen = true;
  EXPECT_TRUE(dev.IsStreamOpen());
  // streamOpen is still true, yet the answer turns to false. A caller therefore cannot tell a
  // closed stream from a state that could not be read.
  dev.Fail("GetDeviceStaInfo", CAMERA_STATUS_IO_ERROR);
  EXPECT_FALSE(dev.IsStreamOpen());
}

TEST(QuorDeviceIdentity, GigeOnlyOperationsAreNotSupportedOnOtherDevices) {
  FakeDevice dev;
  // A real structure is passed, so the refusal cannot be put down to a null argument.
  _tGigeNetworkInfo net{};
  EXPECT_EQ(dev.GetCameraIp(&net), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(dev.SetCameraIp(&net), CAMERA_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(dev.GigeSetPacketDelayTime(100), CAMERA_STATUS_NOT_SUPPORTED);
}

TEST(QuorDeviceIdentity, PropertyBlockIsCopiedWhole) {
  FakeDevice dev;
  CameraProperty_Tag prop{};
  prop.iWritten = 1;
  prop.uBoardId = 0x1234;
  // A mark deep inside a reserved array, which a copy of the named fields alone would lose.
  prop.abReserved524[187] = 0x5A;
  dev.SetProperty(prop);
  CameraProperty_Tag out;
  // The fill differs from the zeros and from the values set above, so any byte left uncopied shows
  // up in the comparison.
  std::memset(&out, 0xEE, sizeof(out));
  EXPECT_EQ(dev.GetDeviceProperty(&out), CAMERA_STATUS_SUCCESS);
  // Covers padding and reserved bytes too, so the block has to be copied as raw memory and not
  // field by field.
  EXPECT_EQ(std::memcmp(&out, &prop, sizeof(prop)), 0);
}

TEST(QuorDeviceManualSet, InstallsReplacesOrRefuses) {
  auto factoryLog = std::make_shared<FakeCallLog>();
  {
    ScopedSensorFactory factory(factoryLog);
    FakeDevice dev;
    // The false switches off the logic check, which the Fpga_check count of zero below confirms.
    EXPECT_EQ(dev.CameraSensorManualSet(SENSOR_IMX290C, false), CAMERA_STATUS_SUCCESS);
    // Valid only until the next successful CameraSensorManualSet, which frees this driver.
    SensorInf* first = dev.Sensor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->SensorType(), SENSOR_IMX290C);
    // A second driver replaces the first, which is freed: one driver per device.
    EXPECT_EQ(dev.CameraSensorManualSet(SENSOR_IMX290M, false), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(dev.Sensor()->SensorType(), SENSOR_IMX290M);
    // Counted while dev is still alive, so the one destructor entry belongs to the replaced driver
    // and not to the current one.
    EXPECT_EQ(factoryLog->Count("~FakeSensor"), 1u);
    EXPECT_EQ(dev.Count("Fpga_check"), 0u);
    // The flag is true although CameraSensorManualSet was given false: that argument governs the
    // logic check only, and a checked driver is requested either way.
    EXPECT_EQ(factory.Requests().back(), std::make_pair(SENSOR_IMX290M, true));
  }
  {
    // The logic check refuses before any driver is asked for.
    ScopedSensorFactory factory;
    FakeDevice dev;
    dev.Fail("Fpga_check", CAMERA_STATUS_FPGA_CONFIG_FAILED);
    EXPECT_EQ(dev.CameraSensorManualSet(SENSOR_IMX290C, true), CAMERA_STATUS_NO_SENSOR);
    // CameraSensorVerify reports the same refusal as a bool and likewise does not reach the
    // factory.
    EXPECT_FALSE(dev.CameraSensorVerify(SENSOR_IMX290C, true));
    EXPECT_TRUE(factory.Requests().empty());
    // Any other logic-check result lets the request through.
    dev.Fail("Fpga_check", CAMERA_STATUS_IO_ERROR);
    // The second Fail has replaced the first, so the same call on the same device now succeeds.
    EXPECT_EQ(dev.CameraSensorManualSet(SENSOR_IMX290C, true), CAMERA_STATUS_SUCCESS);
    EXPECT_TRUE(dev.CameraSensorVerify(SENSOR_IMX290C, true));
  }
  {
    // A refused sensor leaves the device as it was.
    ScopedSensorFactory factory(std::make_shared<FakeCallLog>(), ScopedSensorFactory::Refuse::kChecked);
    // Comes with a driver already installed, which is what makes it possible to see that a refusal
    // does not remove it.
    DeviceWithSensor d;
    EXPECT_EQ(d.dev.CameraSensorManualSet(SENSOR_MT9M001, false), CAMERA_STATUS_NO_SENSOR);
    EXPECT_EQ(d.dev.Sensor(), d.sensor);
    EXPECT_FALSE(d.dev.CameraSensorVerify(SENSOR_MT9M001, false));
    // SensorNew makes a driver for the caller; the device keeps its own.
    std::unique_ptr<SensorInf> loose(d.dev.CameraSensorNew(SENSOR_MT9M001));
    // The same factory refuses checked drivers, so getting one here shows that CameraSensorNew
    // asks for an unchecked one.
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(d.dev.Sensor(), d.sensor);
  }
}

TEST(QuorDeviceConfig, AllPointersNullAsksNothing) {
  FakeDevice dev;
  // Each of the four outputs is optional, and a null pointer means that part is not wanted.
  EXPECT_EQ(dev.GetDeviceCfg(nullptr, nullptr, nullptr, nullptr), CAMERA_STATUS_SUCCESS);
  EXPECT_TRUE(dev.Log().Calls().empty());
}

TEST(QuorDeviceConfig, FailingIdentityOrPropertyReadsBecomeParameterInvalid) {
  FakeDevice dev;
  _tDevInfo info;
  DeviceMiscInfo_Tag misc;
  dev.infoRecord.uDeviceClass = 0x1301;
  dev.miscRecord.uDefFrameSpeed = 2;
  // The two records asked for are filled from the fake's own infoRecord and miscRecord; the null
  // parts do not get in the way.
  EXPECT_EQ(dev.GetDeviceCfg(nullptr, &info, nullptr, &misc), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(info.uDeviceClass, 0x1301u);
  EXPECT_EQ(misc.uDefFrameSpeed, 2u);
  dev.Fail("GetDeviceInfo", CAMERA_STATUS_IO_ERROR);
  // The scripted CAMERA_STATUS_IO_ERROR does not come through, so a caller of GetDeviceCfg cannot
  // tell a failed read from a bad argument by the status.
  EXPECT_EQ(dev.GetDeviceCfg(nullptr, &info, nullptr, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  // Without a storage object the capability part is skipped.
  CameraProperty_Tag prop;
  _tDeviceCfg cfg{};
  // Success therefore does not prove that cfg was filled in.
  EXPECT_EQ(dev.GetDeviceCfg(&cfg, nullptr, &prop, nullptr), CAMERA_STATUS_SUCCESS);
}

using QuorDeviceDeathTest = ::testing::Test;

// A missing driver is answered with a status, but a missing storage object or one of these null
// arguments ends the process.
TEST(QuorDeviceDeathTest, ProgrammingErrorsStopWithTheirExpression) {
  const struct {
    // Becomes part of a regular expression below, so an expression with characters such as * or (
    // would have to be escaped. It may also be just the start of the asserted text.
    const char* expr;
    std::function<void(FakeDevice&)> call;
  } cases[] = {
      {"m_pEEPromData", [](FakeDevice& d) { d.DevSetDeviceID(1); }},
      {"m_pEEPromData", [](FakeDevice& d) { unsigned char sn[32]; d.DevReadSN(sn, 1); }},
      {"m_pEEPromData != NULL", [](FakeDevice& d) { d.GetEEPromData(); }},
      {"devSn != NULL", [](FakeDevice& d) { d.IsSameDevice(nullptr); }},
      {"name != NULL", [](FakeDevice& d) { d.IsSameSymbolicName(static_cast<const char*>(nullptr)); }},
      {"pDevProCfg != NULL", [](FakeDevice& d) { d.GetDeviceProperty(nullptr); }},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, and the device is built inside it, so each row starts
    // fresh and the test itself survives. The pattern is matched against what the child writes to
    // stderr.
    EXPECT_DEATH(
        {
          FakeDevice dev;
          c.call(dev);
        },
        std::string("src/QuorDevice.*assertion failed: ") + c.expr)
        << c.expr;
  }
}

TEST(SensorRegPairs, WritesPairsPausesAndStopsAtTheFirstFailure) {
  std::vector<std::pair<unsigned short, unsigned short>> written;
  auto writer = [&](unsigned short reg, unsigned short value) {
    // Recorded before the result is chosen, so a pair whose write fails is in the list too.
    written.emplace_back(reg, value);
    return reg == 0x3333 ? CAMERA_STATUS_IO_ERROR : CAMERA_STATUS_SUCCESS;
  };
  // Six values make three pairs, but the middle one, with 0xFFFF in the register place, is a pause
  // and must never reach the writer. Two writes remain.
  const unsigned short table[] = {0x3000, 1, 0xFFFF, 0, 0x3001, 2};
  EXPECT_EQ(WriteSensorRegPairs(table, writer), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(written, (std::vector<std::pair<unsigned short, unsigned short>>{{0x3000, 1}, {0x3001, 2}}));

  written.clear();
  EXPECT_EQ(WriteSensorRegPairs(std::vector<unsigned short>{0x3000, 1, 0x3333, 5, 0x3002, 3}, writer), CAMERA_STATUS_IO_ERROR);
  // 0x3000 and the failing 0x3333 were tried; 0x3002 after them was not.
  EXPECT_EQ(written.size(), 2u);

  written.clear();
  // Three values leave a register without its value. The list is refused as a whole, before its
  // complete first pair is written, which the empty record below confirms.
  EXPECT_EQ(WriteSensorRegPairs(std::vector<unsigned short>{0x3000, 1, 0x3001}, writer), CAMERA_STATUS_PARAMETER_INVALID);
  // An empty list counts as an error too, not as nothing to do.
  EXPECT_EQ(WriteSensorRegPairs(SensorRegList(), writer), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_TRUE(written.empty());
}

}  // namespace
