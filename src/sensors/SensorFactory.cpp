// The factory half of SensorInf: the sensor type table that maps each stored
// type to its driver class and identity texts. A new driver joins here.
#include "sensors/SensorInf.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/TextCopy.h"
#include "sensors/AR0130_C.h"
#include "sensors/AR0134.h"
#include "sensors/AR0144.h"
#include "sensors/AR0234.h"
#include "sensors/EV76C560.h"
#include "sensors/EV76C570.h"
#include "sensors/IMX290.h"
#include "sensors/IMX290_WDR.h"
#include "sensors/IMX178.h"
#include "sensors/IMX183.h"
#include "sensors/IMX206.h"
#include "sensors/IMX225.h"
#include "sensors/IMX226.h"
#include "sensors/IMX264.h"
#include "sensors/IMX265.h"
#include "sensors/IMX287.h"
#include "sensors/IMX294.h"
#include "sensors/IMX296.h"
#include "sensors/IMX297.h"
#include "sensors/IMX335.h"
#include "sensors/IMX392.h"
#include "sensors/IMX533.h"
#include "sensors/MT9J003.h"
#include "sensors/MT9M001.h"
#include "sensors/MT9P031.h"
#include "sensors/MT9T001.h"
#include "sensors/MT9V024.h"
#include "sensors/OV5640.h"
#include "sensors/OV7725.h"
#include "sensors/PYTHON1300.h"
#include "sensors/SC130GS.h"
#include "tavo_camera_status.h"

namespace {

// ---- sensor type table -----------------------------------------------------

using CreateFn = SensorInf* (*)(SensorTypeE, imginf*);
using CheckFn = int (*)(SensorTypeE, imginf*);

// Gives each driver class a plain function whose address fits CreateFn, since the address of a
// constructor cannot be taken. The class must derive from SensorInf and accept (type, device).
template <class Driver>
SensorInf* MakeDriver(SensorTypeE type, imginf* device) {
  // Ownership goes to the caller; the factory keeps no pointer to the object.
  return new Driver(type, device);
}

// One row per sensor type, not per class: colour and mono variants share a class but have their
// own names. Rows are initialised by position, so a new field or a changed order affects the whole
// table.
struct SensorClassRow {
  // The search key, also handed to create and check so that a shared class knows which variant is
  // meant.
  SensorTypeE type;
  const char* className;
  // False on the IMX rows and true on the others. SensorVerify ignores it and runs the check
  // either way.
  bool checked;          // SensorManualSet asks the class's Check first
  // A null name makes GetSensorType report no sensor although the driver can still be created, as
  // for SENSOR_MT9M001C.
  const char* name;      // identity texts of the static GetSensorType;
  const char* sizeClass; // null: none defined
  CreateFn create;       // null while the class is not part of the library
  // Must be set whenever create is set: SensorManualSet tests only create for null before it calls
  // this on a checked row.
  CheckFn check;
};

// A driver class joins the factory by including its header above and
// replacing TAVO_NOT_BUILT on its rows with TAVO_SENSOR_CLASS(ClassName).
#define TAVO_SENSOR_CLASS(Class) &MakeDriver<Class>, &Class::Check
// Each of the two macros expands to two initialisers, filling create and check together so that
// they cannot get out of step.
#define TAVO_NOT_BUILT nullptr, nullptr

// The order of rows has no meaning as long as each type occurs once; with a duplicate, the first
// row would win.
const SensorClassRow kSensorClasses[] = {
    {SENSOR_MT9T001, "CMT9T001", true, "MT9T001", "CMOS_3M", TAVO_SENSOR_CLASS(CMT9T001)},
    {SENSOR_AR0130, "CAR0130C", true, "AR0130", "CMOS_1.2M", TAVO_SENSOR_CLASS(CAR0130C)},
    {SENSOR_MT9P031C, "CMT9P031", true, "MT9P031C", "CMOS_5M", TAVO_SENSOR_CLASS(CMT9P031)},
    {SENSOR_MT9P031M, "CMT9P031", true, "MT9P031M", "CMOS_5M", TAVO_SENSOR_CLASS(CMT9P031)},
    {SENSOR_MT9V024C, "CMT9V024", true, "MT9V024C", "CMOS_0.36M", TAVO_SENSOR_CLASS(CMT9V024)},
    {SENSOR_MT9V024M, "CMT9V024", true, "MT9V024M", "CMOS_0.36M", TAVO_SENSOR_CLASS(CMT9V024)},
    {SENSOR_MT9M001, "CMT9M001", true, "MT9M001", "CMOS_1.3M", TAVO_SENSOR_CLASS(CMT9M001)},
    {SENSOR_MT9J003C, "CMT9J003", true, "MT9J003C", "CMOS_10M", TAVO_SENSOR_CLASS(CMT9J003)},
    {SENSOR_MT9J003M, "CMT9J003", true, "MT9J003M", "CMOS_10M", TAVO_SENSOR_CLASS(CMT9J003)},
    {SENSOR_AR0134M, "CAR0134", true, "AR0134M", "CMOS_1.2M", TAVO_SENSOR_CLASS(CAR0134)},
    {SENSOR_AR0134C, "CAR0134", true, "AR0134C", "CMOS_1.2M", TAVO_SENSOR_CLASS(CAR0134)},
    {SENSOR_MT9M001C, "CMT9M001", true, nullptr, nullptr, TAVO_SENSOR_CLASS(CMT9M001)},
    {SENSOR_IMX290C_BRENN, "CIMX290", false, "IMX290C_BRENN", "CMOS_2M", TAVO_SENSOR_CLASS(CIMX290)},
    {SENSOR_IMX290C, "CIMX290", false, "IMX290C", "CMOS_2M", TAVO_SENSOR_CLASS(CIMX290)},
    {SENSOR_OV5640, "COV5640", true, "OV5640", "CMOS_5M", TAVO_SENSOR_CLASS(COV5640)},
    {SENSOR_IMX206, "CIMX206", false, "IMX206", "CMOS_16M", TAVO_SENSOR_CLASS(CIMX206)},
    {SENSOR_IMX178C, "CIMX178", false, "IMX178C", "CMOS_6M", TAVO_SENSOR_CLASS(CIMX178)},
    {SENSOR_OV7725, "COV7725", true, "OV7725", "CMOS_36W", TAVO_SENSOR_CLASS(COV7725)},
    {SENSOR_AR0234M, "CAR0234", true, "AR0234M", "CMOS_2M10B", TAVO_SENSOR_CLASS(CAR0234)},
    {SENSOR_AR0234C, "CAR0234", true, "AR0234C", "CMOS_2M10B", TAVO_SENSOR_CLASS(CAR0234)},
    {SENSOR_IMX178M, "CIMX178", false, "IMX178M", "CMOS_6M", TAVO_SENSOR_CLASS(CIMX178)},
    {SENSOR_IMX183C, "CIMX183", false, "IMX183C", "CMOS_20M", TAVO_SENSOR_CLASS(CIMX183)},
    {SENSOR_IMX183M, "CIMX183", false, "IMX183M", "CMOS_20M", TAVO_SENSOR_CLASS(CIMX183)},
    {SENSOR_EV76C560C, "CEV76C560", true, "EV76C560C", "CMOS_1.3M10B", TAVO_SENSOR_CLASS(CEV76C560)},
    {SENSOR_EV76C560M, "CEV76C560", true, "EV76C560M", "CMOS_1.3M10B", TAVO_SENSOR_CLASS(CEV76C560)},
    {SENSOR_EV76C570C, "CEV76C570", true, "EV76C570C", "CMOS_2M10B", TAVO_SENSOR_CLASS(CEV76C570)},
    {SENSOR_EV76C570M, "CEV76C570", true, "EV76C570M", "CMOS_2M10B", TAVO_SENSOR_CLASS(CEV76C570)},
    {SENSOR_PYTHON1300C, "CPYTHON1300", true, "PYTHON1300C", "CMOS_1.2M", TAVO_SENSOR_CLASS(CPYTHON1300)},
    {SENSOR_PYTHON1300M, "CPYTHON1300", true, "PYTHON1300M", "CMOS_1.2M", TAVO_SENSOR_CLASS(CPYTHON1300)},
    {SENSOR_IMX226C, "CIMX226", false, "IMX226C", "CMOS_12M", TAVO_SENSOR_CLASS(CIMX226)},
    {SENSOR_IMX226M, "CIMX226", false, "IMX226M", "CMOS_12M", TAVO_SENSOR_CLASS(CIMX226)},
    {SENSOR_IMX264C, "CIMX264", false, "IMX264C", "CMOS_5M", TAVO_SENSOR_CLASS(CIMX264)},
    {SENSOR_IMX264M, "CIMX264", false, "IMX264M", "CMOS_5M", TAVO_SENSOR_CLASS(CIMX264)},
    {SENSOR_IMX265C, "CIMX265", false, "IMX265C", "CMOS_3M", TAVO_SENSOR_CLASS(CIMX265)},
    {SENSOR_IMX265M, "CIMX265", false, "IMX265M", "CMOS_3M", TAVO_SENSOR_CLASS(CIMX265)},
    {SENSOR_IMX290M_BRENN, "CIMX290", false, "IMX290M_BRENN", "CMOS_2M", TAVO_SENSOR_CLASS(CIMX290)},
    {SENSOR_IMX290M, "CIMX290", false, "IMX290M", "CMOS_2M", TAVO_SENSOR_CLASS(CIMX290)},
    {SENSOR_IMX533C, "CIMX533", false, "IMX533C", "CMOS_9M", TAVO_SENSOR_CLASS(CIMX533)},
    {SENSOR_IMX294C, "CIMX294", false, "IMX294C", "CMOS_10M", TAVO_SENSOR_CLASS(CIMX294)},
    {SENSOR_IMX335C, "CIMX335", false, "IMX335C", "CMOS_5M", TAVO_SENSOR_CLASS(CIMX335)},
    {SENSOR_IMX335M, "CIMX335", false, "IMX335M", "CMOS_5M", TAVO_SENSOR_CLASS(CIMX335)},
    {SENSOR_IMX297C, "CIMX297", false, "IMX297C", "CMOS_0.4M", TAVO_SENSOR_CLASS(CIMX297)},
    {SENSOR_IMX297M, "CIMX297", false, "IMX297M", "CMOS_0.4M", TAVO_SENSOR_CLASS(CIMX297)},
    {SENSOR_IMX287C, "CIMX287", false, "IMX287C", "CMOS_0.4M", TAVO_SENSOR_CLASS(CIMX287)},
    {SENSOR_IMX287M, "CIMX287", false, "IMX287M", "CMOS_0.4M", TAVO_SENSOR_CLASS(CIMX287)},
    {SENSOR_IMX296C, "CIMX296", false, "IMX296C", "CMOS_1.6M10B", TAVO_SENSOR_CLASS(CIMX296)},
    {SENSOR_IMX296M, "CIMX296", false, "IMX296M", "CMOS_1.6M10B", TAVO_SENSOR_CLASS(CIMX296)},
    {SENSOR_IMX290C_WDR, "CIMX290_WDR", false, "IMX290C WDR", "CMOS_2M", TAVO_SENSOR_CLASS(CIMX290_WDR)},
    {SENSOR_IMX225C, "CIMX225", false, "IMX225C", "CMOS_1.2M", TAVO_SENSOR_CLASS(CIMX225)},
    {SENSOR_AR0144, "CAR0144", true, "AR0144", "CMOS_1M", TAVO_SENSOR_CLASS(CAR0144)},
    {SENSOR_SC130GSC, "CSC130GS", true, "SC130GSC", "CMOS_1.3M", TAVO_SENSOR_CLASS(CSC130GS)},
    {SENSOR_SC130GSM, "CSC130GS", true, "SC130GSM", "CMOS_1.3M", TAVO_SENSOR_CLASS(CSC130GS)},
    {SENSOR_IMX392C, "CIMX392", false, "IMX392C", "CMOS_2.3M", TAVO_SENSOR_CLASS(CIMX392)},
    {SENSOR_IMX392M, "CIMX392", false, "IMX392M", "CMOS_2.3M", TAVO_SENSOR_CLASS(CIMX392)},
};

#undef TAVO_SENSOR_CLASS
#undef TAVO_NOT_BUILT

// A linear search over constant data, so it needs no lock, and the returned pointer stays valid
// for the life of the program. Callers must test for null, which means that the type has no row.
const SensorClassRow* FindSensorClass(SensorTypeE type) {
  for (const auto& row : kSensorClasses)
    if (row.type == type) return &row;
  return nullptr;
}

std::mutex& TestFactoryLock() {
  // A local static is built on the first call, and in a thread-safe way, so a test may install its
  // factory even during static initialisation of another source file.
  static std::mutex lock;
  return lock;
}
// Returns a bare reference, so the caller must hold TestFactoryLock for as long as it uses it. The
// slot starts empty, which sends the factory methods to the table.
SensorInf::TestFactory& TestFactorySlot() {
  static SensorInf::TestFactory factory;
  return factory;
}
// A copy, so a test factory may run while another thread replaces it.
SensorInf::TestFactory CurrentTestFactory() {
  // Held just for the copy and released before the factory runs. A test factory may therefore call
  // SetTestFactory itself without blocking on this non-recursive mutex.
  std::lock_guard<std::mutex> lock(TestFactoryLock());
  return TestFactorySlot();
}

}  // namespace

// Passing an empty factory brings the table back into use. Calls that have already taken their
// copy finish with the old factory.
void SensorInf::SetTestFactory(TestFactory factory) {
  std::lock_guard<std::mutex> lock(TestFactoryLock());
  TestFactorySlot() = std::move(factory);
}

// Creates without asking Check, even on rows marked as checked; use SensorManualSet where a
// refusal is wanted. Null means that the type has no row or no driver.
SensorInf* SensorInf::SensorNew(SensorTypeE type, imginf* device) {
  // An installed test factory decides alone: the table is not consulted, so it can also serve
  // types without a row. The false tells it that no check was asked for.
  if (auto factory = CurrentTestFactory()) return factory(type, device, false);
  const SensorClassRow* row = FindSensorClass(type);
  if (row == nullptr || row->create == nullptr) return nullptr;
  return row->create(type, device);
}

// SENSOR_SC130GSC runs CSC130GS::Check first and gives null if that fails, while SENSOR_IMX290C
// goes straight to its constructor. A non-null result on an unchecked row therefore does not show
// that the sensor answered.
SensorInf* SensorInf::SensorManualSet(SensorTypeE type, imginf* device) {
  // The true asks the test factory to do the refusing itself, by returning null.
  if (auto factory = CurrentTestFactory()) return factory(type, device, true);
  const SensorClassRow* row = FindSensorClass(type);
  if (row == nullptr || row->create == nullptr) return nullptr;
  // The check comes before the allocation: a refused sensor costs no object.
  if (row->checked && row->check(type, device) != CAMERA_STATUS_SUCCESS) return nullptr;
  return row->create(type, device);
}

// With the table in use, this runs the class's check without building a driver. A test factory has
// no separate check, so there an object is made just to see whether it would be.
bool SensorInf::SensorVerify(SensorTypeE type, imginf* device) {
  if (auto factory = CurrentTestFactory()) {
    SensorInf* driver = factory(type, device, true);
    // Deleting null does nothing, so a refusal needs no separate branch.
    delete driver;
    return driver != nullptr;
  }
  const SensorClassRow* row = FindSensorClass(type);
  if (row == nullptr || row->check == nullptr) return false;
  // Runs regardless of the row's checked flag, so this can be false for a type that
  // SensorManualSet would still create.
  return row->check(type, device) == CAMERA_STATUS_SUCCESS;
}

// Reads the table only: it needs no device and ignores a test factory. The tag may be null when
// the caller just wants to know whether the type has identity texts.
int SensorInf::GetSensorType(SensorTypeE type, SensorType_Tag* tag) {
  const SensorClassRow* row = FindSensorClass(type);
  if (row == nullptr || row->name == nullptr) {
    // Clearing the record on failure keeps texts of an earlier query from being taken for this
    // type's.
    if (tag) std::memset(tag, 0, sizeof(*tag));
    return CAMERA_STATUS_NO_SENSOR;
  }
  if (tag) {
    std::memset(tag, 0, sizeof(*tag));
    tag->uSensorType = static_cast<uint32_t>(type);
    tavo::CopyText(tag->acName, sizeof tag->acName, row->name);
    // The size class is not null here: the one row without it has no name either and has already
    // returned above.
    tavo::CopyText(tag->acSizeClass, sizeof tag->acSizeClass, row->sizeClass);
  }
  return CAMERA_STATUS_SUCCESS;
}
