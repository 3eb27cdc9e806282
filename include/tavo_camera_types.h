/* Public records, enumerations and media types of libTavoCameraSDK.
 * Every stored, wire and public record is 4-byte packed, as the cameras' own
 * 32-bit software laid them out. Records that hold pointers keep their field
 * order; on x86_64 each pointer takes 8 bytes, so the offsets behind it move
 * (the capability record is 408 bytes here). */
#ifndef TAVO_CAMERA_TYPES_H
#define TAVO_CAMERA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TAVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Layout checks: a record's size and a field's offset. */
#define TAVO_ASSERT_SIZE(type, size) \
  TAVO_STATIC_ASSERT(sizeof(type) == (size), #type " is " #size " bytes")
#define TAVO_ASSERT_OFFSET(type, field, off) \
  TAVO_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " at " #off)

/* ---- media types ------------------------------------------------------------
 * 32-bit pixel format codes laid out as the GigE Vision pixel formats:
 * colour class byte, bits per pixel, identifier. */
#define CAMERA_MEDIA_TYPE_MONO     0x01000000u /* class word of the mono outputs */
#define CAMERA_MEDIA_TYPE_MONO8    0x01080000u
#define CAMERA_MEDIA_TYPE_BAYGR8   0x01080008u
#define CAMERA_MEDIA_TYPE_MONO12   0x01100005u
#define CAMERA_MEDIA_TYPE_BAYGR12  0x01100010u
#define CAMERA_MEDIA_TYPE_RGB8     0x02180014u
#define CAMERA_MEDIA_TYPE_BGR8     0x02180015u
#define CAMERA_MEDIA_TYPE_RGBA8    0x02200014u
#define CAMERA_MEDIA_TYPE_BGRA8    0x02200015u

/* ---- device type words (uDeviceClass) ------------------------------------ */
#define TAVO_DEVICE_CLASS_USB2  0x1201u
#define TAVO_DEVICE_CLASS_USB3  0x1301u
#define TAVO_DEVICE_CLASS_GIGE  0x2001u

/* ---- enumerations -----------------------------------------------------------
 * All are 32-bit ints at the interface. */

/* Sensor type numbers stored on the camera; colour and mono variants of one
 * part are neighbours. 44 and 45 are not assigned. */
typedef enum SensorTypeE {
  SENSOR_MT9T001 = 1,
  SENSOR_AR0130 = 2,
  SENSOR_MT9P031C = 3,
  SENSOR_MT9P031M = 4,
  SENSOR_MT9V024C = 5,
  SENSOR_MT9V024M = 6,
  SENSOR_MT9M001 = 7, /* mono */
  SENSOR_MT9J003C = 8,
  SENSOR_MT9J003M = 9,
  SENSOR_AR0134M = 10,
  SENSOR_AR0134C = 11,
  SENSOR_MT9M001C = 12, /* colour variant; has no identity texts */
  SENSOR_IMX290C_BRENN = 13,
  SENSOR_IMX290C = 14,
  SENSOR_OV5640 = 15,
  SENSOR_IMX206 = 16,
  SENSOR_IMX178C = 17,
  SENSOR_OV7725 = 18,
  SENSOR_AR0234M = 19,
  SENSOR_AR0234C = 20,
  SENSOR_IMX178M = 21,
  SENSOR_IMX183C = 22,
  SENSOR_IMX183M = 23,
  SENSOR_EV76C560C = 24,
  SENSOR_EV76C560M = 25,
  SENSOR_EV76C570C = 26,
  SENSOR_EV76C570M = 27,
  SENSOR_PYTHON1300C = 28,
  SENSOR_PYTHON1300M = 29,
  SENSOR_IMX226C = 30,
  SENSOR_IMX226M = 31,
  SENSOR_IMX264C = 32,
  SENSOR_IMX264M = 33,
  SENSOR_IMX265C = 34,
  SENSOR_IMX265M = 35,
  SENSOR_IMX290M_BRENN = 36,
  SENSOR_IMX290M = 37,
  SENSOR_IMX533C = 38,
  SENSOR_IMX294C = 39,
  SENSOR_IMX335C = 40,
  SENSOR_IMX335M = 41,
  SENSOR_IMX297C = 42,
  SENSOR_IMX297M = 43,
  SENSOR_IMX287C = 46,
  SENSOR_IMX287M = 47,
  SENSOR_IMX296C = 48,
  SENSOR_IMX296M = 49,
  SENSOR_IMX290C_WDR = 50,
  SENSOR_IMX225C = 51,
  SENSOR_AR0144 = 52,
  SENSOR_SC130GSC = 53,
  SENSOR_SC130GSM = 54,
  SENSOR_IMX392C = 55,
  SENSOR_IMX392M = 56
} SensorTypeE;

/* What drives an output line. Disable is sent before every mode change. */
typedef enum emSdkOutputIOMode {
  OUTPUT_IO_MODE_STROBE = 0,
  OUTPUT_IO_MODE_GENERAL = 1,
  OUTPUT_IO_MODE_PWM = 2,
  OUTPUT_IO_MODE_DISABLE = 255
} emSdkOutputIOMode;

/* What an input line is used for. */
typedef enum emSdkInputIOMode {
  INPUT_IO_MODE_TRIGGER = 0,
  INPUT_IO_MODE_GENERAL = 1
} emSdkInputIOMode;

/* Values passed to the camera unchanged; their ranges are checked where they
 * are used. */
typedef int emExtTrigSignal;      /* trigger signal type, 0 to 4 */
typedef int emStrobeControl;      /* strobe mode, 0 or 1 */
typedef int emImageTransferMode;  /* image transfer mode, 0 to 2 */
typedef int emSdkValueType;       /* integer value selector of Set/GetIntValue */

/* Trigger modes (iTriggerMode). */
enum {
  TRIGGER_MODE_CONTINUOUS = 0,
  TRIGGER_MODE_SOFTWARE = 1,
  TRIGGER_MODE_HARDWARE = 2
};

/* Lookup-table modes (iLutMode). */
enum {
  LUT_MODE_DYNAMIC = 0,
  LUT_MODE_PRESET = 1,
  LUT_MODE_CUSTOM = 2
};

/* Index of a custom resolution (iIndex, iResolutionIndex). */
#define TAVO_RESOLUTION_CUSTOM 255

#pragma pack(push, 4)

/* ---- frames --------------------------------------------------------------- */

/* Information that travels with every frame. */
typedef struct _stImageInfo {
  uint32_t uWidth;       /* pixels */
  uint32_t uHeight;      /* lines */
  uint32_t uBytes;       /* size of the image data */
  uint32_t uMediaType;   /* pixel format code */
  double dExposureTime;  /* microseconds */
  double dLineTime;      /* microseconds */
  uint32_t uAnalogGain;  /* thousandths, 1000 = unity */
} _stImageInfo;
TAVO_ASSERT_SIZE(_stImageInfo, 36);
TAVO_ASSERT_OFFSET(_stImageInfo, uWidth, 0);
TAVO_ASSERT_OFFSET(_stImageInfo, uHeight, 4);
TAVO_ASSERT_OFFSET(_stImageInfo, uBytes, 8);
TAVO_ASSERT_OFFSET(_stImageInfo, uMediaType, 12);
TAVO_ASSERT_OFFSET(_stImageInfo, dExposureTime, 16);
TAVO_ASSERT_OFFSET(_stImageInfo, dLineTime, 24);
TAVO_ASSERT_OFFSET(_stImageInfo, uAnalogGain, 32);

/* Frame counts of a stream. */
typedef struct _FrameStatistic {
  int iTotalFrames;     /* received + lost */
  int iCapturedFrames;  /* received */
  int iLostFrames;
} _FrameStatistic;
TAVO_ASSERT_SIZE(_FrameStatistic, 12);

/* ---- resolutions and list entries ------------------------------------------ */

/* One resolution: a preset (iIndex = preset number) or a custom window (255). */
typedef struct _tSdkImageResolution {
  int iIndex;
  char acDescription[32];
  uint32_t uBinSumMode;  /* allowed values: uBinSumModeMask */
  uint32_t uBinMode;     /* allowed values: uModeMask2 */
  uint32_t uReadMode;    /* skip mode; allowed values: uModeMask0 */
  uint32_t uReserved;
  int iHOffset;          /* start of the sensor area read */
  int iVOffset;
  int iWidthFOV;         /* size of the sensor area read */
  int iHeightFOV;
  int iWidth;            /* size of the delivered image */
  int iHeight;
  int iReserved1;
  int iReserved2;
  int iWidthOut;         /* software resize of the output, 0 for none */
  int iHeightOut;
} _tSdkImageResolution;
TAVO_ASSERT_SIZE(_tSdkImageResolution, 92);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iIndex, 0);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, acDescription, 4);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, uBinSumMode, 36);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, uBinMode, 40);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, uReadMode, 44);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, uReserved, 48);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iHOffset, 52);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iVOffset, 56);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iWidthFOV, 60);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iHeightFOV, 64);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iWidth, 68);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iHeight, 72);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iReserved1, 76);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iReserved2, 80);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iWidthOut, 84);
TAVO_ASSERT_OFFSET(_tSdkImageResolution, iHeightOut, 88);

/* One entry of a name list of the capability record. */
typedef struct _tSdkNameEntry {
  int iIndex;
  char acDescription[32];
} _tSdkNameEntry;
TAVO_ASSERT_SIZE(_tSdkNameEntry, 36);
TAVO_ASSERT_OFFSET(_tSdkNameEntry, acDescription, 4);

/* One entry of a media type list. */
typedef struct _tSdkBayerType {
  int iIndex;
  char acDescription[32];
  uint32_t uMediaType;
} _tSdkBayerType;
TAVO_ASSERT_SIZE(_tSdkBayerType, 40);
TAVO_ASSERT_OFFSET(_tSdkBayerType, acDescription, 4);
TAVO_ASSERT_OFFSET(_tSdkBayerType, uMediaType, 36);

/* ---- sensor records --------------------------------------------------------- */

/* Identity of a sensor. */
typedef struct SensorType_Tag {
  uint32_t uSensorType;  /* a SensorTypeE */
  char acName[32];       /* part name, such as "IMX290C" */
  char acSizeClass[32];  /* size class, such as "CMOS_2M" */
} SensorType_Tag;
TAVO_ASSERT_SIZE(SensorType_Tag, 68);
TAVO_ASSERT_OFFSET(SensorType_Tag, acName, 4);
TAVO_ASSERT_OFFSET(SensorType_Tag, acSizeClass, 36);

/* Automatic-exposure and gain limits of a sensor. */
typedef struct _tExpose {
  uint32_t uAeTargetMin;
  uint32_t uAeTargetMax;
  uint32_t uAnalogGainMin;  /* thousandths */
  uint32_t uAnalogGainMax;
  uint32_t uExpLinesMin;    /* lines */
  uint32_t uExpLinesMax;
} _tExpose;
TAVO_ASSERT_SIZE(_tExpose, 24);
TAVO_ASSERT_OFFSET(_tExpose, uAeTargetMax, 4);
TAVO_ASSERT_OFFSET(_tExpose, uAnalogGainMin, 8);
TAVO_ASSERT_OFFSET(_tExpose, uAnalogGainMax, 12);
TAVO_ASSERT_OFFSET(_tExpose, uExpLinesMin, 16);
TAVO_ASSERT_OFFSET(_tExpose, uExpLinesMax, 20);

/* Window limits of a custom resolution and the announced mode masks. */
typedef struct _tResolutionRange {
  int iHeightMax;
  int iHeightMin;
  int iWidthMax;
  int iWidthMin;
  uint32_t uModeMask0;       /* bits 0 and 2: read modes 1 and 3 */
  uint32_t uBinSumModeMask;
  uint32_t uModeMask2;
  uint32_t uModeMask3;
} _tResolutionRange;
TAVO_ASSERT_SIZE(_tResolutionRange, 32);
TAVO_ASSERT_OFFSET(_tResolutionRange, iHeightMin, 4);
TAVO_ASSERT_OFFSET(_tResolutionRange, iWidthMax, 8);
TAVO_ASSERT_OFFSET(_tResolutionRange, iWidthMin, 12);
TAVO_ASSERT_OFFSET(_tResolutionRange, uModeMask0, 16);
TAVO_ASSERT_OFFSET(_tResolutionRange, uBinSumModeMask, 20);
TAVO_ASSERT_OFFSET(_tResolutionRange, uModeMask2, 24);
TAVO_ASSERT_OFFSET(_tResolutionRange, uModeMask3, 28);

/* A sensor's configuration. */
typedef struct _tSensorCfg {
  _tExpose sExpose;
  _tResolutionRange sResolutionRange;
  _tSdkImageResolution sResolution;  /* resolution currently set */
} _tSensorCfg;
TAVO_ASSERT_SIZE(_tSensorCfg, 148);
TAVO_ASSERT_OFFSET(_tSensorCfg, sExpose, 0);
TAVO_ASSERT_OFFSET(_tSensorCfg, sResolutionRange, 24);
TAVO_ASSERT_OFFSET(_tSensorCfg, sResolution, 56);

/* ---- device identity ---------------------------------------------------------- */

/* The identity of one camera. Texts are NUL-terminated within their field,
 * except acDevSn, which may use all 32 bytes. */
typedef struct _tDevInfo {
  char acDevProductSeries[32];
  char acDevProductName[32];
  char acDevFriendlyName[64];
  char acProductName[128];
  char acDrvVersion[32];
  char acSensorClass[32];
  char acDevPortType[32];
  uint32_t uDevState;
  char acDevSn[32];
  uint16_t usInfoTag;
  uint16_t usDevType;
  uint16_t usFwVersion;      /* four 4-bit fields, most significant first */
  uint16_t usReserved;
  uint32_t uDeviceClass;     /* 0x1201 USB 2.0, 0x1301 USB 3.0, 0x2001 GigE */
  char acSymbolicName[128];
  char acReserved[64];
  uint32_t uSensorType;      /* a SensorTypeE */
} _tDevInfo;
TAVO_ASSERT_SIZE(_tDevInfo, 596);
TAVO_ASSERT_OFFSET(_tDevInfo, acDevProductSeries, 0);
TAVO_ASSERT_OFFSET(_tDevInfo, acDevProductName, 32);
TAVO_ASSERT_OFFSET(_tDevInfo, acDevFriendlyName, 64);
TAVO_ASSERT_OFFSET(_tDevInfo, acProductName, 128);
TAVO_ASSERT_OFFSET(_tDevInfo, acDrvVersion, 256);
TAVO_ASSERT_OFFSET(_tDevInfo, acSensorClass, 288);
TAVO_ASSERT_OFFSET(_tDevInfo, acDevPortType, 320);
TAVO_ASSERT_OFFSET(_tDevInfo, uDevState, 352);
TAVO_ASSERT_OFFSET(_tDevInfo, acDevSn, 356);
TAVO_ASSERT_OFFSET(_tDevInfo, usInfoTag, 388);
TAVO_ASSERT_OFFSET(_tDevInfo, usDevType, 390);
TAVO_ASSERT_OFFSET(_tDevInfo, usFwVersion, 392);
TAVO_ASSERT_OFFSET(_tDevInfo, usReserved, 394);
TAVO_ASSERT_OFFSET(_tDevInfo, uDeviceClass, 396);
TAVO_ASSERT_OFFSET(_tDevInfo, acSymbolicName, 400);
TAVO_ASSERT_OFFSET(_tDevInfo, acReserved, 528);
TAVO_ASSERT_OFFSET(_tDevInfo, uSensorType, 592);

/* Enumeration record of one scan index. */
typedef struct _tDevEnumInfo {
  _tDevInfo sDevInfo;
  uint32_t uOpened;  /* 1 when the device's stream is open */
} _tDevEnumInfo;
TAVO_ASSERT_SIZE(_tDevEnumInfo, 600);
TAVO_ASSERT_OFFSET(_tDevEnumInfo, uOpened, 596);

/* Device extras kept beside _tDevInfo (internal to the library). */
typedef struct DeviceMiscInfo_Tag {
  char acFwVersion[16];   /* "v%hu.%hu.%hu.%hu" */
  char acVersion2[16];
  uint32_t uDefGainR;     /* default white-balance gains, 128 = 1.0 */
  uint32_t uDefGainG;
  uint32_t uDefGainB;
  uint32_t uDefFrameSpeed;
} DeviceMiscInfo_Tag;
TAVO_ASSERT_SIZE(DeviceMiscInfo_Tag, 48);
TAVO_ASSERT_OFFSET(DeviceMiscInfo_Tag, acVersion2, 16);
TAVO_ASSERT_OFFSET(DeviceMiscInfo_Tag, uDefGainR, 32);
TAVO_ASSERT_OFFSET(DeviceMiscInfo_Tag, uDefGainG, 36);
TAVO_ASSERT_OFFSET(DeviceMiscInfo_Tag, uDefGainB, 40);
TAVO_ASSERT_OFFSET(DeviceMiscInfo_Tag, uDefFrameSpeed, 44);

/* Device state record (internal to the library); callers reserve 48 bytes. */
typedef struct _stDevInfo {
  uint32_t uState;       /* GigE: open count; USB: 0 */
  uint32_t uDevState;    /* 0 on both transports; goes to _tDevInfo.uDevState */
  uint8_t bStreamOpen;   /* non-zero while the stream is open */
  char acDesc[39];       /* description (GigE only) */
} _stDevInfo;
TAVO_ASSERT_SIZE(_stDevInfo, 48);
TAVO_ASSERT_OFFSET(_stDevInfo, uDevState, 4);
TAVO_ASSERT_OFFSET(_stDevInfo, bStreamOpen, 8);
TAVO_ASSERT_OFFSET(_stDevInfo, acDesc, 9);

/* ---- GigE network settings -------------------------------------------------- */

/* A GigE camera's IP settings and the host interface that reaches it.
 * Addresses are dotted-decimal texts. The fields end at offset 170. */
typedef struct _tGigeNetworkInfo {
  char acNetcardName[64];
  char acNetcardIp[16];
  char acNetcardBroadcast[16];
  char acNetcardMask[16];
  uint32_t uPersistentIp;  /* 1 when the camera keeps a static address */
  char acCameraIp[16];
  char acCameraMask[16];
  char acCameraGateway[16];
  uint8_t abMac[6];        /* most significant byte first */
} _tGigeNetworkInfo;
TAVO_ASSERT_SIZE(_tGigeNetworkInfo, 172);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acNetcardIp, 64);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acNetcardBroadcast, 80);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acNetcardMask, 96);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, uPersistentIp, 112);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acCameraIp, 116);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acCameraMask, 132);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, acCameraGateway, 148);
TAVO_ASSERT_OFFSET(_tGigeNetworkInfo, abMac, 164);

/* ---- settings block and parameter record ------------------------------------------ */

/* Automatic-exposure part of the settings block. */
typedef struct _tIspAe {
  uint32_t uAeState;        /* 1 on, 0 off */
  uint32_t uReserved4;
  double dExposureTime;     /* manual exposure, microseconds */
  uint32_t uAnalogGain;     /* thousandths */
  uint32_t uAeTarget;       /* brightness target (16-bit value) */
  int iAeExposureMode;      /* 1: the exposure range follows the frame time */
  uint32_t uReserved28;
  double dAeExposureMin;    /* microseconds; -1.0 = default lower limit */
  double dAeExposureMax;    /* microseconds; -1.0 = default upper limit */
  int iAeGainMin;           /* negative = sensor minimum */
  int iAeGainMax;           /* negative = sensor maximum */
  uint32_t bAntiFlick;
  int iLightFrequency;      /* 1 = 50 Hz, 2 = 60 Hz */
  uint32_t uAeWindow[4];    /* x, y, width, height; 0xFFFFFFFF = whole image */
} _tIspAe;
TAVO_ASSERT_SIZE(_tIspAe, 80);
TAVO_ASSERT_OFFSET(_tIspAe, dExposureTime, 8);
TAVO_ASSERT_OFFSET(_tIspAe, uAnalogGain, 16);
TAVO_ASSERT_OFFSET(_tIspAe, uAeTarget, 20);
TAVO_ASSERT_OFFSET(_tIspAe, iAeExposureMode, 24);
TAVO_ASSERT_OFFSET(_tIspAe, dAeExposureMin, 32);
TAVO_ASSERT_OFFSET(_tIspAe, dAeExposureMax, 40);
TAVO_ASSERT_OFFSET(_tIspAe, iAeGainMin, 48);
TAVO_ASSERT_OFFSET(_tIspAe, iAeGainMax, 52);
TAVO_ASSERT_OFFSET(_tIspAe, bAntiFlick, 56);
TAVO_ASSERT_OFFSET(_tIspAe, iLightFrequency, 60);
TAVO_ASSERT_OFFSET(_tIspAe, uAeWindow, 64);

/* White-balance part of the settings block. */
typedef struct _tIspWb {
  uint32_t uWbMode;        /* 1 auto, 0 manual */
  uint32_t uGainR;         /* 128 = 1.0 */
  uint32_t uGainG;
  uint32_t uGainB;
  uint32_t uWbWindow[4];   /* x, y, width, height */
} _tIspWb;
TAVO_ASSERT_SIZE(_tIspWb, 32);
TAVO_ASSERT_OFFSET(_tIspWb, uGainR, 4);
TAVO_ASSERT_OFFSET(_tIspWb, uGainG, 8);
TAVO_ASSERT_OFFSET(_tIspWb, uGainB, 12);
TAVO_ASSERT_OFFSET(_tIspWb, uWbWindow, 16);

/* Settings of exposure, white balance and image processing. Also the
 * camera's defaults inside CameraProperty_Tag and part of _tDevLoadInfo. */
typedef struct _tDevLoadMode {
  _tIspAe sIspAe;
  _tIspWb sIspWb;
  int iColorMatrix[9];     /* row-major, 256 = 1.0 */
  int iTriggerMode;        /* TRIGGER_MODE_* */
  int iResolutionIndex;    /* preset index, 255 = custom */
  uint32_t uIspOutFormat;  /* output media type of the image processor */
  int iFrameSpeed;
  int iSharpness;
  int iSaturation;
  int iContrast;
  int iLutMode;            /* LUT_MODE_* */
  int iGamma;              /* x100 */
  int iContrastLut;        /* x100 */
  int iLutPreset;
  uint8_t abReserved192[20];
  int iParamMode;          /* file naming mode last used */
  int iParamTeam;          /* group last loaded or saved */
  uint32_t bMirrorH;
  uint32_t bMirrorV;
  uint32_t bMonochrome;
  int iBlackLevel;
  uint8_t bDeadPixel;
  uint8_t bWdrState;
  uint8_t abReserved238[2];
} _tDevLoadMode;
TAVO_ASSERT_SIZE(_tDevLoadMode, 240);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspAe, 0);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspAe.uAeTarget, 20);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspAe.iLightFrequency, 60);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspWb, 80);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspWb.uGainR, 84);
TAVO_ASSERT_OFFSET(_tDevLoadMode, sIspWb.uWbWindow, 96);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iColorMatrix, 112);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iTriggerMode, 148);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iResolutionIndex, 152);
TAVO_ASSERT_OFFSET(_tDevLoadMode, uIspOutFormat, 156);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iFrameSpeed, 160);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iSharpness, 164);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iSaturation, 168);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iContrast, 172);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iLutMode, 176);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iGamma, 180);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iContrastLut, 184);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iLutPreset, 188);
TAVO_ASSERT_OFFSET(_tDevLoadMode, abReserved192, 192);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iParamMode, 212);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iParamTeam, 216);
TAVO_ASSERT_OFFSET(_tDevLoadMode, bMirrorH, 220);
TAVO_ASSERT_OFFSET(_tDevLoadMode, bMirrorV, 224);
TAVO_ASSERT_OFFSET(_tDevLoadMode, bMonochrome, 228);
TAVO_ASSERT_OFFSET(_tDevLoadMode, iBlackLevel, 232);
TAVO_ASSERT_OFFSET(_tDevLoadMode, bDeadPixel, 236);
TAVO_ASSERT_OFFSET(_tDevLoadMode, bWdrState, 237);

/* The current device record of an open camera. */
typedef struct _tDevLoadInfo {
  _tDevInfo sDevInfo;
  uint32_t uValid;  /* always 1 */
  _tDevLoadMode sLoadMode;
} _tDevLoadInfo;
TAVO_ASSERT_SIZE(_tDevLoadInfo, 840);
TAVO_ASSERT_OFFSET(_tDevLoadInfo, uValid, 596);
TAVO_ASSERT_OFFSET(_tDevLoadInfo, sLoadMode, 600);

/* A statistics window with its resolution and mirror state. */
typedef struct ReferWindow_Tag {
  _tSdkImageResolution sResolution;
  uint32_t bMirrorH;
  uint32_t bMirrorV;
} ReferWindow_Tag;
TAVO_ASSERT_SIZE(ReferWindow_Tag, 100);
TAVO_ASSERT_OFFSET(ReferWindow_Tag, bMirrorH, 92);
TAVO_ASSERT_OFFSET(ReferWindow_Tag, bMirrorV, 96);

/* One cross line of the overlay; colours are 0x00BBGGRR. */
typedef struct _tCrossLine {
  int iX;
  int iY;
  uint32_t uColor;
  uint32_t bVisible;
} _tCrossLine;
TAVO_ASSERT_SIZE(_tCrossLine, 16);

/* Recorded settings of one input line. */
typedef struct _tInputLine {
  uint8_t bInputIOMode;        /* emSdkInputIOMode */
  uint8_t abReserved[3];
  uint32_t uTriggerSignalType; /* emExtTrigSignal */
  uint32_t uTriggerJitterTime;
} _tInputLine;
TAVO_ASSERT_SIZE(_tInputLine, 12);
TAVO_ASSERT_OFFSET(_tInputLine, uTriggerSignalType, 4);
TAVO_ASSERT_OFFSET(_tInputLine, uTriggerJitterTime, 8);

/* Recorded settings of one output line. */
typedef struct _tOutputLine {
  uint8_t bOutputIOMode;       /* emSdkOutputIOMode */
  uint8_t bOutputIOState;      /* level of a general output */
  uint8_t abReserved[2];
  uint32_t uStrobeMode;        /* emStrobeControl */
  uint32_t uStrobeDelayTime;
  uint32_t uStrobePolarity;
  uint32_t uStrobePulseWidth;
  uint32_t uPwmHighTime;
  uint32_t uPwmPeriod;
} _tOutputLine;
TAVO_ASSERT_SIZE(_tOutputLine, 28);
TAVO_ASSERT_OFFSET(_tOutputLine, bOutputIOState, 1);
TAVO_ASSERT_OFFSET(_tOutputLine, uStrobeMode, 4);
TAVO_ASSERT_OFFSET(_tOutputLine, uStrobeDelayTime, 8);
TAVO_ASSERT_OFFSET(_tOutputLine, uStrobePolarity, 12);
TAVO_ASSERT_OFFSET(_tOutputLine, uStrobePulseWidth, 16);
TAVO_ASSERT_OFFSET(_tOutputLine, uPwmHighTime, 20);
TAVO_ASSERT_OFFSET(_tOutputLine, uPwmPeriod, 24);

#define TAVO_PARAM_MAGIC   0xAB673EF1u
#define TAVO_PARAM_VERSION 3u

/* The settings of an open camera and the body of a parameter file
 * (little-endian, 1208 bytes). */
typedef struct CameraParam03 {
  uint32_t uMagic;                 /* TAVO_PARAM_MAGIC */
  uint32_t uVersion;               /* 3 (2 for a record read from an old file) */
  uint32_t uDeviceClass;           /* device type word of the camera */
  uint32_t uAeStatMode;            /* 0 average, 1 histogram, 2 weighted blocks */
  uint32_t uWbStatSwitch;          /* white balance measures while 1 */
  int iBayerAlgMode;
  int iBayerAlgThreshold;
  _tSdkImageResolution sCustomResolution;
  _tSdkImageResolution sSnapResolution;
  uint8_t bAeWinVisible;
  uint8_t abReserved213[3];
  ReferWindow_Tag sAeRefer;
  uint8_t abReserved316[3];
  uint8_t bWbWinVisible;
  ReferWindow_Tag sWbRefer;
  _tCrossLine sCrossLine[9];
  _tDevLoadMode sLoadMode;
  uint32_t uTriggerFrameCount;     /* default 1 */
  uint32_t uTriggerDelayTime;      /* default 0 */
  _tInputLine sInputLine[2];
  _tOutputLine sOutputLine[4];
  uint32_t uSensorOutFormat;       /* media type the sensor delivers */
  uint32_t uGigePacketSize;        /* 1500..9000, multiple of 4 */
  int iTransferMode;
  uint32_t uGigePacketDelay;       /* at most 1000 */
  int iStartValue;                 /* value type 0 of CameraSetIntValue; -1 = none */
  uint8_t abReserved968[240];
} CameraParam03;
TAVO_ASSERT_SIZE(CameraParam03, 1208);
TAVO_ASSERT_OFFSET(CameraParam03, uMagic, 0);
TAVO_ASSERT_OFFSET(CameraParam03, uVersion, 4);
TAVO_ASSERT_OFFSET(CameraParam03, uDeviceClass, 8);
TAVO_ASSERT_OFFSET(CameraParam03, uAeStatMode, 12);
TAVO_ASSERT_OFFSET(CameraParam03, uWbStatSwitch, 16);
TAVO_ASSERT_OFFSET(CameraParam03, iBayerAlgMode, 20);
TAVO_ASSERT_OFFSET(CameraParam03, iBayerAlgThreshold, 24);
TAVO_ASSERT_OFFSET(CameraParam03, sCustomResolution, 28);
TAVO_ASSERT_OFFSET(CameraParam03, sSnapResolution, 120);
TAVO_ASSERT_OFFSET(CameraParam03, bAeWinVisible, 212);
TAVO_ASSERT_OFFSET(CameraParam03, sAeRefer, 216);
TAVO_ASSERT_OFFSET(CameraParam03, bWbWinVisible, 319);
TAVO_ASSERT_OFFSET(CameraParam03, sWbRefer, 320);
TAVO_ASSERT_OFFSET(CameraParam03, sCrossLine, 420);
TAVO_ASSERT_OFFSET(CameraParam03, sLoadMode, 564);
TAVO_ASSERT_OFFSET(CameraParam03, sLoadMode.sIspAe.dExposureTime, 572);
TAVO_ASSERT_OFFSET(CameraParam03, sLoadMode.iTriggerMode, 712);
TAVO_ASSERT_OFFSET(CameraParam03, sLoadMode.iResolutionIndex, 716);
TAVO_ASSERT_OFFSET(CameraParam03, sLoadMode.iFrameSpeed, 724);
TAVO_ASSERT_OFFSET(CameraParam03, uTriggerFrameCount, 804);
TAVO_ASSERT_OFFSET(CameraParam03, uTriggerDelayTime, 808);
TAVO_ASSERT_OFFSET(CameraParam03, sInputLine, 812);
TAVO_ASSERT_OFFSET(CameraParam03, sOutputLine, 836);
TAVO_ASSERT_OFFSET(CameraParam03, uSensorOutFormat, 948);
TAVO_ASSERT_OFFSET(CameraParam03, uGigePacketSize, 952);
TAVO_ASSERT_OFFSET(CameraParam03, iTransferMode, 956);
TAVO_ASSERT_OFFSET(CameraParam03, uGigePacketDelay, 960);
TAVO_ASSERT_OFFSET(CameraParam03, iStartValue, 964);
TAVO_ASSERT_OFFSET(CameraParam03, abReserved968, 968);

/* ---- stream opening ------------------------------------------------------------ */

/* The record with which the controller opens a stream and initialises the
 * sensor. */
typedef struct InitCameraParam_Tag {
  _tSdkImageResolution sResolution;  /* preset or custom window */
  int iFrameSpeed;                   /* 0 = the slowest of the driver's list */
  uint32_t uMediaType;               /* requested sensor output format */
  int iTransferMode;                 /* emImageTransferMode */
  uint32_t uParam104;                /* GigE stream packet size, bytes */
  uint32_t uParam108;                /* start value (value type 0) */
} InitCameraParam_Tag;
TAVO_ASSERT_SIZE(InitCameraParam_Tag, 112);
TAVO_ASSERT_OFFSET(InitCameraParam_Tag, iFrameSpeed, 92);
TAVO_ASSERT_OFFSET(InitCameraParam_Tag, uMediaType, 96);
TAVO_ASSERT_OFFSET(InitCameraParam_Tag, iTransferMode, 100);
TAVO_ASSERT_OFFSET(InitCameraParam_Tag, uParam104, 104);
TAVO_ASSERT_OFFSET(InitCameraParam_Tag, uParam108, 108);

/* ---- property block and capability record -------------------------------------- */

/* White-balance gain limits (percent, 100 = 1.0). */
typedef struct _tRgbGainRange {
  int iRGainMin;
  int iRGainMax;
  int iGGainMin;
  int iGGainMax;
  int iBGainMin;
  int iBGainMax;
} _tRgbGainRange;
TAVO_ASSERT_SIZE(_tRgbGainRange, 24);

/* The device property block stored on the camera (712 bytes, little-endian).
 * Words marked "carried" are copied into the capability record unchanged. */
typedef struct CameraProperty_Tag {
  _tRgbGainRange sRgbGainRange;
  int iSaturationMin;
  int iSaturationMax;
  int iGammaMin;
  int iGammaMax;
  int iContrastMin;
  int iContrastMax;
  int iSharpnessMin;
  int iSharpnessMax;
  int bMonoSensor;
  int iWbOnePush;             /* first white-balance setting: 0 = no one-push */
  int iWbAuto;                /* second white-balance setting */
  int iAeSwitch;              /* 0: the controller skips auto exposure */
  int iCarried72[4];          /* carried */
  int bPropertyFlag2;         /* carried; the AE target goes to the sensor */
  int iCarried92;             /* carried */
  int bPropertyFlag1;         /* carried; the sensor has a WDR switch */
  int iCarried100[3];         /* carried */
  int iTriggerDescCount;      /* name list A: trigger modes */
  uint32_t uTriggerModeMask;  /* bit n: trigger mode n */
  int iImageSizeDescCount;    /* number of preset resolutions */
  uint32_t uResolutionMaskLow;  /* preset bits 0-31 */
  int iReserved128[2];
  int iWord136;               /* set to 2 whenever the block is read */
  uint32_t uBayerAlgMask;     /* set to 0x101 whenever the block is read */
  int iIspOutDescCount;
  uint32_t uIspOutMask;       /* bits 0-4: mono, RGB8, BGR8, RGBA8, BGRA8 */
  int iFrameSpeedDescCount;   /* name list B: frame speeds */
  uint32_t uFrameSpeedMask;   /* bit n: frame speed n */
  int iReserved160[2];
  int iOutputLines;
  int iInputLines;
  int iNameListCCount;        /* name list C */
  uint32_t uNameListCMask;
  int iUserDataSize;          /* replaced at open by the storage's size */
  int iParameterMode;         /* handed to the parameter builder */
  int iReserved192[4];
  int iBayerAlgDescCount;
  int iDefBayerAlgMode;       /* default Bayer algorithm mode */
  int iReserved216[2];
  _tDevLoadMode sDefLoadMode; /* the camera's default settings */
  int iLayoutVersion;
  int iWritten;               /* 1 when the factory wrote the block */
  _tResolutionRange sResolutionRange;
  int iReserved504;
  int iContrastLutMin;
  int iContrastLutMax;
  uint32_t uBoardId;          /* the transports derive the FPGA type from it */
  uint32_t uResolutionMaskHigh; /* preset bits 32-63 */
  uint8_t abReserved524[188];
} CameraProperty_Tag;
TAVO_ASSERT_SIZE(CameraProperty_Tag, 712);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iSaturationMin, 24);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iGammaMin, 32);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iContrastMin, 40);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iSharpnessMin, 48);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, bMonoSensor, 56);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iWbOnePush, 60);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iWbAuto, 64);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iAeSwitch, 68);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iCarried72, 72);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, bPropertyFlag2, 88);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, bPropertyFlag1, 96);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iTriggerDescCount, 112);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uTriggerModeMask, 116);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iImageSizeDescCount, 120);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uResolutionMaskLow, 124);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iWord136, 136);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uBayerAlgMask, 140);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iIspOutDescCount, 144);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uIspOutMask, 148);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iFrameSpeedDescCount, 152);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uFrameSpeedMask, 156);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iOutputLines, 168);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iInputLines, 172);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iNameListCCount, 176);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uNameListCMask, 180);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iUserDataSize, 184);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iParameterMode, 188);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iBayerAlgDescCount, 208);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iDefBayerAlgMode, 212);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode, 224);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.sIspAe.uAeTarget, 244);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.sIspAe.iLightFrequency, 284);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iColorMatrix, 336);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iResolutionIndex, 376);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iGamma, 404);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iContrastLut, 408);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iLutPreset, 412);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sDefLoadMode.iBlackLevel, 456);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iLayoutVersion, 464);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iWritten, 468);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, sResolutionRange, 472);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iReserved504, 504);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iContrastLutMin, 508);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, iContrastLutMax, 512);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uBoardId, 516);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, uResolutionMaskHigh, 520);
TAVO_ASSERT_OFFSET(CameraProperty_Tag, abReserved524, 524);

/* What a camera can do; the controller keeps the same record as its device
 * configuration _tDeviceCfg. The lists live on the heap and belong to the
 * record's owner, who frees them (and clears the pointers) before every
 * refresh. Gaps the device layer never writes keep their size. */
typedef struct _tSdkCameraCapbility {
  _tRgbGainRange sRgbGainRange;
  int iSaturationMin;
  int iSaturationMax;
  int iGammaMin;
  int iGammaMax;
  int iContrastLutMin;
  int iContrastLutMax;
  int iContrastMin;
  int iContrastMax;
  int iSharpnessMin;
  int iSharpnessMax;
  int bMonoSensor;
  int iWbOnePush;             /* 1: one-push white balance possible */
  int iWbAuto;                /* 1: automatic white balance possible */
  int iAeSwitch;              /* automatic exposure possible */
  int iCarried72[4];
  int bPropertyFlag2;
  int iCarried92;
  int bPropertyFlag1;
  int iCarried100[3];
  _tSdkNameEntry* pTriggerDesc;        /* name list A */
  int iTriggerDesc;
  _tSdkImageResolution* pImageSizeDesc;
  int iImageSizeDesc;
  uint8_t abReserved144[8];
  _tSdkBayerType* pMediaTypeDesc;      /* sensor output formats */
  int iMediaTypeDesc;
  _tSdkBayerType* pIspOutDesc;         /* image-processor outputs */
  int iIspOutDesc;
  _tSdkNameEntry* pFrameSpeedDesc;     /* name list B */
  int iFrameSpeedDesc;
  uint8_t abReserved188[8];
  int iOutputLines;
  int iInputLines;
  _tSdkNameEntry* pNameListCDesc;      /* name list C */
  int iNameListCDesc;
  int iUserDataSize;
  int iParameterMode;
  uint8_t abReserved224[16];
  _tSdkNameEntry* pBayerAlgDesc;
  int iBayerAlgDesc;
  uint8_t abReserved252[8];
  _tSensorCfg sSensorCfg;
} _tSdkCameraCapbility;
typedef _tSdkCameraCapbility _tDeviceCfg;
TAVO_ASSERT_SIZE(_tSdkCameraCapbility, 408);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iSaturationMin, 24);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iGammaMin, 32);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iContrastLutMin, 40);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iContrastMin, 48);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iSharpnessMin, 56);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, bMonoSensor, 64);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iWbOnePush, 68);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iWbAuto, 72);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iAeSwitch, 76);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iCarried72, 80);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, bPropertyFlag2, 96);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, bPropertyFlag1, 104);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pTriggerDesc, 120);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iTriggerDesc, 128);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pImageSizeDesc, 132);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iImageSizeDesc, 140);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, abReserved144, 144);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pMediaTypeDesc, 152);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iMediaTypeDesc, 160);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pIspOutDesc, 164);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iIspOutDesc, 172);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pFrameSpeedDesc, 176);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iFrameSpeedDesc, 184);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, abReserved188, 188);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iOutputLines, 196);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iInputLines, 200);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pNameListCDesc, 204);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iNameListCDesc, 212);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iUserDataSize, 216);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iParameterMode, 220);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, abReserved224, 224);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, pBayerAlgDesc, 240);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, iBayerAlgDesc, 248);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, abReserved252, 252);
TAVO_ASSERT_OFFSET(_tSdkCameraCapbility, sSensorCfg, 260);

/* ---- display ----------------------------------------------------------------- */

typedef struct tagRECT {
  int left;
  int top;
  int right;
  int bottom;
} tagRECT;
TAVO_ASSERT_SIZE(tagRECT, 16);

/* Handed to the display callback. */
typedef struct _DisplayWindow {
  int iWidth;          /* image width */
  int iHeight;         /* image height */
  tagRECT rcDisplay;   /* the display's valid rectangle */
  tagRECT rcImage;     /* the image's valid rectangle */
} _DisplayWindow;
TAVO_ASSERT_SIZE(_DisplayWindow, 40);
TAVO_ASSERT_OFFSET(_DisplayWindow, rcDisplay, 8);
TAVO_ASSERT_OFFSET(_DisplayWindow, rcImage, 24);

#pragma pack(pop)

#endif /* TAVO_CAMERA_TYPES_H */
