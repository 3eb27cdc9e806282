/* The exported C interface of libTavoCameraSDK.
 *
 * A camera handle (void*) comes from CameraInit, CameraInitEx, CameraInitEx2
 * or CameraInitEx3 and stays valid until CameraUnInit. Every function returns
 * a CAMERA_STATUS_ code unless it says otherwise; BOOL values are 32-bit ints
 * (setters take any non-zero value as true, getters store 0 or 1). */
#ifndef TAVO_CAMERA_SDK_H
#define TAVO_CAMERA_SDK_H

#include "tavo_camera_status.h"
#include "tavo_camera_types.h"

#if defined(TAVO_BUILDING_SDK)
/* Default visibility keeps these symbols exported even when the library is compiled with
   -fvisibility=hidden. Programs that include the header get an empty macro, because a plain
   declaration is enough for them to link. A new function declared without TAVO_API would not be
   reachable from outside in a hidden-visibility build. */
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- callback types ---------------------------------------------------------- */

/* Called on the camera's acquisition thread once per raw frame, while the
 * frame is held. */
typedef void (*CameraFrameCallback)(void* hCamera, unsigned char* pFrameData,
                                    _stImageInfo* pFrameInfo, void* pContext);
/* Called by CameraDisplay. */
typedef void (*CameraDisplayCallback)(void* hCamera, void* pDrawContext,
                                      _DisplayWindow* pWindow, void* pContext);
/* Firmware upgrade progress in percent, on the calling thread. */
typedef void (*CameraUpgradeProgress)(int iPercent, void* pContext);

/* ---- library and manager ----------------------------------------------------- */

TAVO_API int CameraSdkGetVersionString(char* pVersion);
/* Success and a count of zero are separate answers, so check both: grab gives up when the status
   is not CAMERA_STATUS_SUCCESS or when the count is not positive. The count bounds the indexes
   used afterwards; with 3 cameras they are 0, 1 and 2. */
TAVO_API int CameraEnumerateDevice(int* piCount);
/* iNum is the only length passed for piFds, piVidPids and ppPaths, so all three arrays have to be
   filled to match it before the call. */
TAVO_API int CameraEnumerateDeviceFromOpenedDevList(int* piCount, int iNum, int* piFds,
                                                    int* piVidPids, char** ppPaths);
/* Call it after an enumeration, with an index below the count that returned. Text fields in the
   result may fill their whole array without a terminator, so print them with a precision, as grab
   does with %.32s for the serial number. */
TAVO_API int CameraGetEnumIndexInfo(int iIndex, _tDevEnumInfo* pInfo);
/* Opens by position in the enumeration; grab passes 0 once it knows that at least one camera was
   found. Start with *phCamera set to NULL: grab does so and, when this call fails, passes the
   handle to CameraUnInit only if it has become non-NULL. */
TAVO_API int CameraInit(void** phCamera, int iIndex);
/* Opens by index like CameraInit, but the caller also supplies a parameter mode and a parameter
   team. The same two notions appear after opening in CameraSetParameterMode and
   CameraLoadParameter. */
TAVO_API int CameraInitEx(void** phCamera, int iIndex, int iParamMode, int iParamTeam);
/* Picks the camera by its friendly name rather than its index, so the caller's choice does not
   hang on the order in which cameras were listed. */
TAVO_API int CameraInitEx2(void** phCamera, const char* pFriendlyName);
TAVO_API int CameraInitEx3(void** phCamera, const char* pSerial);
/* Ends the handle's life, so everything that takes the handle must come first. grab saves its last
   image, reads the statistics and pauses before it gets here, and it also calls this on each
   failure path after a successful CameraInit. */
TAVO_API int CameraUnInit(void* hCamera);
/* The camera is named by serial number, not by handle, so no CameraInit has to come before this
   call in order to have something to pass. */
TAVO_API int CameraGigeGetIp(const char* pSerial, _tGigeNetworkInfo* pInfo);
TAVO_API int CameraGigeSetIp(const char* pSerial, const _tGigeNetworkInfo* pInfo);

/* ---- capability -------------------------------------------------------------- */

TAVO_API int CameraGetCapability(void* hCamera, _tSdkCameraCapbility* pCapability);

/* ---- acquisition and frame retrieval ----------------------------------------------- */

TAVO_API int CameraPlay(void* hCamera);
/* The counterpart of CameraPlay. The handle remains valid afterwards, and CameraUnInit is still
   needed to give it up. */
TAVO_API int CameraPause(void* hCamera);
/* The callback runs on the acquisition thread, so data it shares with other threads needs
   synchronisation, and slow work in it holds up that thread. pPrevious hands back only the earlier
   function, not its context, so code that means to reinstate an earlier callback must keep that
   context itself. */
TAVO_API int CameraSetCallbackFunction(void* hCamera, CameraFrameCallback pCallback,
                                       void* pContext, CameraFrameCallback* pPrevious);
/* First step of the raw path: the handle stored in *phFrame is what CameraGetImageInfo,
   CameraGetImageTimestamp and CameraReleaseFrameHandle take as hFrame. uWaitMs is in milliseconds. */
TAVO_API int CameraGetRawImageBuffer(void* hCamera, void** phFrame, unsigned int uWaitMs);
/* Returns the frame's data, NULL on failure. */
TAVO_API unsigned char* CameraGetImageInfo(void* hCamera, void* hFrame, _stImageInfo* pInfo);
TAVO_API int CameraGetImageTimestamp(void* hCamera, void* hFrame,
                                     unsigned long long* puTimestamp);
/* Last step for a frame from CameraGetRawImageBuffer. Finish with the data pointer from
   CameraGetImageInfo before calling it, and release on error paths too, so that the frame does not
   stay held. */
TAVO_API int CameraReleaseFrameHandle(void* hCamera, void* hFrame);
/* Turns raw data into a processed image in memory the caller provides. pInfo is not const, so keep
   a copy if the description of the raw frame is needed afterwards. No output size is passed, so
   pOutData must already be large enough for the chosen output format. */
TAVO_API int CameraGetOutImageBuffer(void* hCamera, _stImageInfo* pInfo, unsigned char* pInData,
                                     unsigned char* pOutData);
/* Returns the processed image, NULL on failure. */
TAVO_API unsigned char* CameraGetImageBufferEx(void* hCamera, _stImageInfo* pInfo,
                                               unsigned int uWaitMs);
/* Writes into the caller's buffer, whereas CameraGetImageBufferEx returns a pointer that holds
   good only until the next fetch. The buffer's size is not an argument: a 1920 x 1080 image needs
   6,220,800 bytes at 3 bytes per pixel and 8,294,400 at 4. */
TAVO_API int CameraGetImageBufferEx1(void* hCamera, unsigned char* pOutData, _stImageInfo* pInfo,
                                     unsigned int uWaitMs);
/* As CameraGetImageBufferEx1, with the frame's timestamp delivered in the same call, so a caller
   of processed images needs no raw frame handle to learn it. */
TAVO_API int CameraGetImageBufferEx2(void* hCamera, unsigned char* pOutData, _stImageInfo* pInfo,
                                     unsigned long long* puTimestamp, unsigned int uWaitMs);
/* Timestamps taken before and after a reset do not share a starting point, so do not subtract one
   from the other. */
TAVO_API int CameraResetTimestamp(void* hCamera);
TAVO_API int CameraSetImageTransferMode(void* hCamera, int iMode);
TAVO_API int CameraGetImageTransferMode(void* hCamera, int* piMode);
TAVO_API int CameraRequestTransferImage(void* hCamera);
TAVO_API int CameraSetDisplayCallbackFun(void* hCamera, CameraDisplayCallback pCallback,
                                         void* pContext, CameraDisplayCallback* pPrevious);

/* ---- exposure, white balance, lookup tables, image processing ------------------------ */

TAVO_API int CameraSetAeState(void* hCamera, int bAuto);
/* Because getters store 0 or 1, the value read need not equal the one set: CameraSetAeState with 5
   means true and reads back as 1. Compare truth values, not the integers. */
TAVO_API int CameraGetAeState(void* hCamera, int* pbAuto);
TAVO_API int CameraSetAeTarget(void* hCamera, unsigned short usTarget);
TAVO_API int CameraGetAeTarget(void* hCamera, unsigned short* pusTarget);
/* The gain is in thousandths, so 2000 asks for 2.00x. Turn auto exposure off first, as grab does,
   for a manual value to hold. The camera keeps the nearest gain it can set. */
TAVO_API int CameraSetAnalogGain(void* hCamera, unsigned int uGain);
TAVO_API int CameraGetAnalogGain(void* hCamera, unsigned int* puGain);
/* The time is in microseconds, so 4500.0 is 4.5 ms. It needs auto exposure off, like the manual
   gain. */
TAVO_API int CameraSetExposureTime(void* hCamera, double dMicroseconds);
/* Reports the exposure in effect, which can differ from the one requested because the camera
   settles on the nearest it can do. Use this value, not the requested one, in calculations. */
TAVO_API int CameraGetExposureTime(void* hCamera, double* pdMicroseconds);
TAVO_API int CameraSetAeWindow(void* hCamera, unsigned int uX, unsigned int uY,
                               unsigned int uWidth, unsigned int uHeight);
TAVO_API int CameraGetAeWindow(void* hCamera, unsigned int* puX, unsigned int* puY,
                               unsigned int* puWidth, unsigned int* puHeight);
TAVO_API int CameraSetAeWinVisible(void* hCamera, int bVisible);
TAVO_API int CameraGetAeWinVisible(void* hCamera, int* pbVisible);
TAVO_API int CameraSetAntiFlick(void* hCamera, int bEnable);
TAVO_API int CameraGetAntiFlick(void* hCamera, int* pbEnable);
TAVO_API int CameraSetLightFrequency(void* hCamera, int iFrequency);
TAVO_API int CameraGetLightFrequency(void* hCamera, int* piFrequency);
TAVO_API int CameraGetExposureLineTime(void* hCamera, double* pdLineTime);
TAVO_API int CameraSetAeExposureMode(void* hCamera, int iMode);
TAVO_API int CameraGetAeExposureMode(void* hCamera, int* piMode);
TAVO_API int CameraSetAeExposureRange(void* hCamera, double dMin, double dMax);
TAVO_API int CameraGetAeExposureRange(void* hCamera, double* pdMin, double* pdMax);
TAVO_API int CameraSetAeAnalogGainRange(void* hCamera, int iMin, int iMax);
TAVO_API int CameraGetAeAnalogGainRange(void* hCamera, int* piMin, int* piMax);
TAVO_API int CameraSetWbMode(void* hCamera, int bAuto);
TAVO_API int CameraGetWbMode(void* hCamera, int* pbAuto);
TAVO_API int CameraSetGain(void* hCamera, unsigned short usR, unsigned short usG,
                           unsigned short usB);
/* The gains are percentages, so 150 stands for 1.5x. After CameraSetOnceWB, read them only once a
   few frames have been processed, or they may still be the old ones. */
TAVO_API int CameraGetGain(void* hCamera, unsigned short* pusR, unsigned short* pusG,
                           unsigned short* pusB);
/* Success means the request was accepted, not that the balance is done: the next processed frame
   measures the white point and later ones carry the gains. Without fetching, nothing serves the
   request, so grab waits for 3 frames in at most 6 tries before it calls CameraGetGain. */
TAVO_API int CameraSetOnceWB(void* hCamera);
TAVO_API int CameraSetWbWindow(void* hCamera, unsigned int uX, unsigned int uY,
                               unsigned int uWidth, unsigned int uHeight);
TAVO_API int CameraGetWbWindow(void* hCamera, unsigned int* puX, unsigned int* puY,
                               unsigned int* puWidth, unsigned int* puHeight);
TAVO_API int CameraSetWbWinVisible(void* hCamera, int bVisible);
TAVO_API int CameraGetWbWinVisible(void* hCamera, int* pbVisible);
TAVO_API int CameraSetLutMode(void* hCamera, int iMode);
TAVO_API int CameraGetLutMode(void* hCamera, int* piMode);
TAVO_API int CameraSetGamma(void* hCamera, int iGamma);
TAVO_API int CameraGetGamma(void* hCamera, int* piGamma);
TAVO_API int CameraSetContrastLut(void* hCamera, int iContrast);
TAVO_API int CameraGetContrastLut(void* hCamera, int* piContrast);
TAVO_API int CameraSelectLutPreset(void* hCamera, int iPreset);
TAVO_API int CameraGetLutPresetSel(void* hCamera, int* piPreset);
/* The table's length is not an argument, so the array must have the full size the library works
   with; a shorter one would be read past its end. iChannel selects one table, so a change to
   several channels takes several calls. */
TAVO_API int CameraSetCustomLut(void* hCamera, int iChannel, unsigned short* pLut);
TAVO_API int CameraGetCustomLut(void* hCamera, int iChannel, unsigned short* pLut);
TAVO_API int CameraGetCurrentLut(void* hCamera, int iChannel, unsigned short* pLut);
TAVO_API int CameraSetSharpness(void* hCamera, int iSharpness);
TAVO_API int CameraGetSharpness(void* hCamera, int* piSharpness);
TAVO_API int CameraSetSaturation(void* hCamera, int iSaturation);
TAVO_API int CameraGetSaturation(void* hCamera, int* piSaturation);
TAVO_API int CameraSetContrast(void* hCamera, int iContrast);
TAVO_API int CameraGetContrast(void* hCamera, int* piContrast);
TAVO_API int CameraSetBayerAlgMode(void* hCamera, int iMode);
TAVO_API int CameraGetBayerAlgMode(void* hCamera, int* piMode);
TAVO_API int CameraSetBayerAlgThreshold(void* hCamera, int iThreshold);
/* Selects the format of processed images, which is separate from the sensor format set by
   CameraSetSensorOutPixelFormat. Moving from a 3-byte to a 4-byte format enlarges each image by a
   third, so resize caller-owned output buffers along with it. */
TAVO_API int CameraSetIspOutFormat(void* hCamera, int iMediaType);
TAVO_API int CameraGetIspOutFormat(void* hCamera, int* piMediaType);
/* Each call affects one direction, so mirroring both ways takes two calls, and CameraGetMirror
   likewise answers for one direction at a time. */
TAVO_API int CameraSetMirror(void* hCamera, int iDirection, int bEnable);
TAVO_API int CameraGetMirror(void* hCamera, int iDirection, int* pbEnable);
TAVO_API int CameraSetMonochrome(void* hCamera, int bEnable);
TAVO_API int CameraGetMonochrome(void* hCamera, int* pbEnable);
TAVO_API int CameraSetCorrectDeadPixel(void* hCamera, int bEnable);
TAVO_API int CameraGetCorrectDeadPixel(void* hCamera, int* pbEnable);
TAVO_API int CameraSetBlackLevel(void* hCamera, int iBlackLevel);
TAVO_API int CameraGetBlackLevel(void* hCamera, int* piBlackLevel);

/* ---- frame statistic, frame speed, resolution, trigger, strobe, I/O, GigE stream ------ */

TAVO_API int CameraGetFrameStatistic(void* hCamera, _FrameStatistic* pStatistic);
/* The time is in microseconds, so frames per second is 1e6 divided by it: 20000 gives 50 frames/s.
   Check the status and that the value is above zero before dividing; grab treats a failure as zero
   and prints only the frame speed. */
TAVO_API int CameraGetFrameTime(void* hCamera, double* pdFrameTime);
TAVO_API int CameraSetFrameSpeed(void* hCamera, int iSpeed);
TAVO_API int CameraGetFrameSpeed(void* hCamera, int* piSpeed);
TAVO_API int CameraSetResolution(void* hCamera, int iIndex);
TAVO_API int CameraGetResolution(void* hCamera, int* piIndex);
TAVO_API int CameraSetResolutionEx(void* hCamera, _tSdkImageResolution* pResolution);
/* iIndex is an input that says which resolution to describe. CameraGetCurResolution takes no index
   and describes the one in use. */
TAVO_API int CameraGetResolutionEx(void* hCamera, int iIndex, _tSdkImageResolution* pResolution);
TAVO_API int CameraGetCurResolution(void* hCamera, _tSdkImageResolution* pResolution);
TAVO_API int CameraGetOutImageSize(void* hCamera, unsigned int* puWidth, unsigned int* puHeight);
TAVO_API int CameraSetSensorOutPixelFormat(void* hCamera, unsigned int uMediaType);
TAVO_API int CameraGetSensorOutPixelFormat(void* hCamera, unsigned int* puMediaType);
TAVO_API int CameraSetTriggerMode(void* hCamera, int iMode);
TAVO_API int CameraGetTriggerMode(void* hCamera, int* piMode);
TAVO_API int CameraSetTriggerFrameCount(void* hCamera, int iCount);
TAVO_API int CameraGetTriggerFrameCount(void* hCamera, int* piCount);
TAVO_API int CameraSetTriggerDelayTime(void* hCamera, unsigned int uDelay);
TAVO_API int CameraGetTriggerDelayTime(void* hCamera, unsigned int* puDelay);
TAVO_API int CameraSetTriggerJitterTime(void* hCamera, int iLine, unsigned int uTime);
TAVO_API int CameraGetTriggerJitterTime(void* hCamera, int iLine, unsigned int* puTime);
/* The enum is passed by value under C linkage, where the linker does not compare argument types.
   Renumbering emExtTrigSignal would silently change what programs already built are asking for. */
TAVO_API int CameraSetTriggerSignalType(void* hCamera, int iLine, emExtTrigSignal iType);
TAVO_API int CameraGetTriggerSignalType(void* hCamera, int iLine, emExtTrigSignal* piType);
TAVO_API int CameraSetStrobeMode(void* hCamera, int iLine, emStrobeControl iMode);
TAVO_API int CameraGetStrobeMode(void* hCamera, int iLine, emStrobeControl* piMode);
TAVO_API int CameraSetStrobeDelayTime(void* hCamera, int iLine, unsigned int uDelay);
TAVO_API int CameraGetStrobeDelayTime(void* hCamera, int iLine, unsigned int* puDelay);
TAVO_API int CameraSetStrobePulseWidth(void* hCamera, int iLine, unsigned int uWidth);
TAVO_API int CameraGetStrobePulseWidth(void* hCamera, int iLine, unsigned int* puWidth);
TAVO_API int CameraSetStrobePolarity(void* hCamera, int iLine, int iPolarity);
TAVO_API int CameraGetStrobePolarity(void* hCamera, int iLine, int* piPolarity);
TAVO_API int CameraSetOutputIOMode(void* hCamera, int iLine, emSdkOutputIOMode iMode);
TAVO_API int CameraGetOutputIOMode(void* hCamera, int iLine, emSdkOutputIOMode* piMode);
TAVO_API int CameraSetInputIOMode(void* hCamera, int iLine, emSdkInputIOMode iMode);
TAVO_API int CameraGetInputIOMode(void* hCamera, int iLine, emSdkInputIOMode* piMode);
TAVO_API int CameraSetOutputIOState(void* hCamera, int iLine, int iState);
TAVO_API int CameraGetOutputIOState(void* hCamera, int iLine, int* piState);
TAVO_API int CameraSetOutputIOPWM(void* hCamera, int iLine, unsigned int uPeriod,
                                  unsigned int uHighTime);
/* Stores into signed ints although the setter takes unsigned values, so declare int variables here
   instead of passing pointers to the ones given to CameraSetOutputIOPWM. */
TAVO_API int CameraGetOutputIOPWM(void* hCamera, int iLine, int* piPeriod, int* piHighTime);
TAVO_API int CameraGetInputIOState(void* hCamera, int iLine, int* piState);
TAVO_API int CameraGigeGetTransPacketSize(void* hCamera, unsigned int* puSize);
TAVO_API int CameraGigeSetTransPacketSize(void* hCamera, unsigned int uSize);
TAVO_API int CameraGigeGetPacketDelayTime(void* hCamera, unsigned int* puDelay);
TAVO_API int CameraGigeSetPacketDelayTime(void* hCamera, unsigned int uDelay);

/* ---- display, overlay and text ----------------------------------------------------- */

TAVO_API int CameraDisplayInit(void* hCamera, void* pWindow);
TAVO_API int CameraSetDisplayMode(void* hCamera, int iMode);
/* With C linkage the exported symbol is this exact spelling, so renaming the function would stop
   existing programs from linking or loading. */
TAVO_API int CameraSetDisplayScaleRadio(void* hCamera, int iRatio);
TAVO_API int CameraSetDisplayOffset(void* hCamera, int iX, int iY);
TAVO_API int CameraSetDisplaySize(void* hCamera, int iWidth, int iHeight);
TAVO_API int CameraSetCrossLine(void* hCamera, int iIndex, int iX, int iY, unsigned int uColor,
                                int bVisible);
TAVO_API int CameraGetCrossLine(void* hCamera, int iIndex, int* piX, int* piY,
                                unsigned int* puColor, int* pbVisible);
/* pImage is not const while pInfo is: the drawing goes into the caller's own pixels. Save or
   measure the image beforehand if it must be free of overlay marks. */
TAVO_API int CameraImageOverlay(void* hCamera, unsigned char* pImage, const _stImageInfo* pInfo);
/* The callback set with CameraSetDisplayCallbackFun is called from here, so whatever its context
   points to must still exist whenever this function runs. */
TAVO_API int CameraDisplay(void* hCamera, unsigned char* pImage, const _stImageInfo* pInfo);
/* Takes no camera handle; uFlags is not used. */
TAVO_API int CameraDrawText(unsigned char* pImage, const _stImageInfo* pInfo,
                            const char* pFontName, unsigned int uFontWidth,
                            unsigned int uFontHeight, const char* pText, int iX, int iY,
                            unsigned int uBoxWidth, unsigned int uBoxHeight, unsigned int uColor,
                            unsigned int uFlags);

/* ---- parameter groups and files ------------------------------------------------------ */

TAVO_API int CameraSetParameterMode(void* hCamera, int iMode);
TAVO_API int CameraGetParameterMode(void* hCamera, int* piMode);
TAVO_API int CameraSaveParameter(void* hCamera, int iTeam);
/* Takes a path where CameraSaveParameter takes a team number, so the settings can be kept outside
   the numbered groups and brought back with CameraReadParameterFromFile. */
TAVO_API int CameraSaveParameterToFile(void* hCamera, const char* pPath);
TAVO_API int CameraReadParameterFromFile(void* hCamera, const char* pPath);
TAVO_API int CameraLoadParameter(void* hCamera, int iTeam);
TAVO_API int CameraGetCurrentParameterGroup(void* hCamera, int* piTeam);

/* ---- device information, on-camera data, upgrade ---------------------------------------- */

TAVO_API int CameraWriteSN(void* hCamera, unsigned char* pSn, int iLevel);
/* No buffer size is passed and the data is unsigned char, so provide room for the whole serial
   number and do not count on a terminator when printing it. */
TAVO_API int CameraReadSN(void* hCamera, unsigned char* pSn, int iLevel);
TAVO_API int CameraSaveUserData(void* hCamera, unsigned int uStart, unsigned char* pData,
                                int iLength);
TAVO_API int CameraLoadUserData(void* hCamera, unsigned int uStart, unsigned char* pData,
                                int iLength);
TAVO_API int CameraGetFriendlyName(void* hCamera, char* pName);
TAVO_API int CameraSetFriendlyName(void* hCamera, char* pName);
TAVO_API int CameraCheckFwUpdate(void* hCamera, int* pbNeeded);
TAVO_API int CameraGetFirmwareVision(void* hCamera, char* pVersion);
TAVO_API int CameraGetDeviceType(void* hCamera, unsigned int* puType);
TAVO_API int CameraGetInerfaceVersion(void* hCamera, char* pVersion);
TAVO_API int CameraGetCurDevInfo(void* hCamera, _tDevLoadInfo* pInfo);
/* Progress is reported on the calling thread, so the callbacks run inside this call and a user
   interface calling it from its own thread is blocked meanwhile. pContext is handed to the
   callback and must outlive the call. */
TAVO_API int CameraUpgrade(void* hCamera, const char* pPath, CameraUpgradeProgress pProgress,
                           void* pContext);
TAVO_API int CameraSetIntValue(void* hCamera, emSdkValueType iType, int iValue);
TAVO_API int CameraGetIntValue(void* hCamera, emSdkValueType iType, int* piValue);
TAVO_API int CameraShowSettingPage(void* hCamera, int bShow);
/* iPage is a long, which is 64 bits wide on 64-bit Linux, unlike the int arguments around it.
   Bindings from other languages must declare it that way. */
TAVO_API int CameraSetActivePage(void* hCamera, long iPage, int iArgument);
/* Arguments after the handle are not read. */
TAVO_API int CameraCreateSettingPageEx(void* hCamera, ...);
TAVO_API int CameraCustomizeResolution(void* hCamera, _tSdkImageResolution* pResolution);
TAVO_API int CameraCustomizeReferWin(void* hCamera, int iArg, int* piX, int* piY, int* piWidth,
                                     int* piHeight);

/* ---- snapshot files and recording ------------------------------------------------------ */

TAVO_API int CameraSaveImage(void* hCamera, const char* pPath, const unsigned char* pData,
                             const _stImageInfo* pInfo, unsigned int uFileType,
                             unsigned char ucQuality);
/* The two middle arguments are kept with the recording, not interpreted. */
TAVO_API int CameraStartRecord(void* hCamera, const char* pPath, int iArg1, int iArg2,
                               int iFrameRate);
/* Belongs between CameraStartRecord and CameraStopRecord. It takes the pixels and their
   description but no time; the only timing given to a recording is iFrameRate at its start. */
TAVO_API int CameraPushOneFrame(void* hCamera, const unsigned char* pData,
                                const _stImageInfo* pInfo);
TAVO_API int CameraStopRecord(void* hCamera);

/* ---- snapshot to buffer and soft trigger ------------------------------------------------ */

TAVO_API int CameraSnapToBuffer(void* hCamera, void** phFrame, _stImageInfo* pInfo,
                                unsigned char** ppData, unsigned int uWaitMs);
/* Holds a resolution for snapshots apart from the one set by CameraSetResolutionEx, and
   CameraGetResolutionForSnap reads it back. */
TAVO_API int CameraSetResolutionForSnap(void* hCamera, _tSdkImageResolution* pResolution);
TAVO_API int CameraGetResolutionForSnap(void* hCamera, _tSdkImageResolution* pResolution);
TAVO_API int CameraSoftTrigger(void* hCamera);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CAMERA_SDK_H */
