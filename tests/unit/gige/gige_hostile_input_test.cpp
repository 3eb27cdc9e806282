// TEST_LABELS: unit gige
// Discovery acknowledges whose fields hold numbers and bytes a well-behaved
// camera never sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gige/GigeCamera.h"

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Sensor-type numbers beyond the enumeration name no sensor: no size class,
// and the rest of the record is still filled.
TEST(GigeHostileInput, SensorTypeNumbersBeyondTheEnumeration) {
  const struct Row {
    uint32_t number;
    const char* sizeClass;
  } rows[] = {
      {14, "CMOS_2M"},  // a listed type, for contrast
      {44, ""},         // inside the range, not assigned
      {63, ""},
      {64, ""},
      {0x0000FFFF, ""},
      {0x80000000, ""},
      {0xFFFFFFFF, ""},
  };
  for (const Row& r : rows) {
    _DISCOVERY_ACK_MSG_ ack;
    std::memset(&ack, 0xFF, sizeof ack);  // no text field terminated
    PutU32(ack.sensorType, r.number);
    CGigeCameraBySocket cam("sn", "model", "v1", "lo", &ack);
    _tDevInfo info;
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(cam.GetDeviceInfo(&info, nullptr), 0) << r.number;
    EXPECT_STREQ(info.acSensorClass, r.sizeClass) << r.number;
    EXPECT_EQ(strnlen(info.acDevProductName, sizeof info.acDevProductName), 31u) << r.number;
    EXPECT_EQ(strnlen(info.acDevSn, sizeof info.acDevSn), 16u) << r.number;
  }
}

}  // namespace
