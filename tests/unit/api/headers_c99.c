/* The public headers must compile as strict C99, and C code names the
 * records by their typedefs. */
#include "tavo_camera_sdk.h"
#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

/* Compile check for the public headers under a C compiler. Declares one variable of each listed
   record type by its bare name, which C accepts only where a typedef exists, then writes fields
   and adds them up, so a renamed type, field or constant breaks the build. The prototype ahead of
   the definition keeps compilers that warn about missing prototypes quiet. */
int tavo_header_c99_check(void);
int tavo_header_c99_check(void) {
  _stImageInfo info;
  _FrameStatistic stat;
  _tSdkImageResolution res;
  _tSdkNameEntry name;
  _tSdkBayerType bayer;
  SensorType_Tag sensor;
  _tSensorCfg sensorCfg;
  _tDevInfo devInfo;
  _tDevEnumInfo enumInfo;
  DeviceMiscInfo_Tag misc;
  _stDevInfo state;
  _tGigeNetworkInfo net;
  _tDevLoadMode loadMode;
  _tDevLoadInfo loadInfo;
  ReferWindow_Tag refer;
  CameraParam03 param;
  InitCameraParam_Tag init;
  CameraProperty_Tag prop;
  _tSdkCameraCapbility cap;
  _tDeviceCfg cfg;
  _DisplayWindow window;
  SensorTypeE type = SENSOR_IMX290C;
  emSdkOutputIOMode outMode = OUTPUT_IO_MODE_PWM;
  emSdkInputIOMode inMode = INPUT_IO_MODE_TRIGGER;

  /* The records are left uninitialised, so the sum below may read only fields assigned here; a
     field added to one list must be added to the other. */
  info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
  stat.iLostFrames = 0;
  res.iIndex = TAVO_RESOLUTION_CUSTOM;
  name.iIndex = 0;
  bayer.uMediaType = CAMERA_MEDIA_TYPE_BGR8;
  sensor.uSensorType = (uint32_t)type;
  sensorCfg.sExpose.uAeTargetMin = 0;
  devInfo.uDeviceClass = TAVO_DEVICE_CLASS_USB3;
  enumInfo.uOpened = 0;
  misc.uDefFrameSpeed = 2;
  state.bStreamOpen = 0;
  net.uPersistentIp = 1;
  loadMode.sIspAe.uAeTarget = 120;
  loadInfo.uValid = 1;
  refer.bMirrorH = 0;
  param.sLoadMode.iTriggerMode = TRIGGER_MODE_SOFTWARE;
  param.sOutputLine[0].bOutputIOMode = (uint8_t)outMode;
  param.sInputLine[0].bInputIOMode = (uint8_t)inMode;
  init.iFrameSpeed = 0;
  prop.iWritten = 1;
  cap.pImageSizeDesc = 0;
  /* The C++ record test asserts that _tDeviceCfg is the same type as _tSdkCameraCapbility, so cfg
     reaches through the second name the record that cap uses. */
  cfg.iImageSizeDesc = 0;
  window.rcImage.left = 0;

  /* Reading every assigned field keeps the variables from being reported as set but unused. The
     pointer joins the sum through a comparison, which yields an int. */
  return (int)(info.uMediaType + stat.iLostFrames + res.iIndex + name.iIndex + bayer.uMediaType +
               sensor.uSensorType + sensorCfg.sExpose.uAeTargetMin + devInfo.uDeviceClass +
               enumInfo.uOpened + misc.uDefFrameSpeed + state.bStreamOpen + net.uPersistentIp +
               loadMode.sIspAe.uAeTarget + loadInfo.uValid + refer.bMirrorH +
               param.sLoadMode.iTriggerMode + param.sOutputLine[0].bOutputIOMode +
               param.sInputLine[0].bInputIOMode + init.iFrameSpeed + prop.iWritten +
               (cap.pImageSizeDesc != 0) + cfg.iImageSizeDesc + window.rcImage.left) *
             CAMERA_STATUS_SUCCESS;
}
