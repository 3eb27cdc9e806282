// GigE cameras: the GVCP wire layout and the GVCP command channel that a
// GigE device talks to its camera through (request/acknowledge exchanges with
// retries, register and memory commands, packet resend, and the vendor
// commands that reach the camera's FPGA, sensor I2C bus, GPIO lines, clock
// synthesiser and flash).
//
// Every field on the wire is big-endian. Each packet has one builder and
// every received datagram one parser, both over byte spans with the length
// checked before a field is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZellComponent/Address.h"
#include "ZellComponent/UDP.h"
#include "device/QuorDevice.h"
#include "gige/GVSPReceiver.h"
#include "tavo_camera_status.h"

// Largest GVCP data block (register-list and memory payloads).
constexpr uint32_t Zell_GVCP_MAX_PAYLOAD_LEN = 540;

// Command header, first on every command datagram (host values; encoded by
// gvcp::EncodeCmdHeader).
struct CMD_MSG_HEADER {
  uint8_t key;
  uint8_t flags;
  uint16_t command;
  uint16_t length;  // payload bytes after the header
  uint16_t req_id;
};
static_assert(sizeof(CMD_MSG_HEADER) == 8, "GVCP command header is 8 bytes");

// Acknowledge header, first on every acknowledge (decoded by
// gvcp::DecodeAckHeader).
struct ACK_MSG_HEADER {
  uint16_t status;
  uint16_t acknowledge;
  uint16_t length;  // payload bytes after the header
  uint16_t ack_id;
};
static_assert(sizeof(ACK_MSG_HEADER) == 8, "GVCP acknowledge header is 8 bytes");

// The discovery acknowledge payload, kept as the bytes arrived: multi-byte
// numbers stay big-endian and addresses stay in network byte order; texts
// are NUL-terminated within their fields (read them bounded).
#pragma pack(push, 4)
struct _DISCOVERY_ACK_MSG_ {
  uint8_t specVersionMajor[2];
  uint8_t specVersionMinor[2];
  uint8_t deviceMode[4];
  uint8_t reserved0[2];
  uint8_t macHigh[2];
  uint8_t macLow[4];
  uint8_t ipConfigOptions[4];
  uint8_t ipConfigCurrent[4];  // bit 0 of the last byte: persistent IP
  uint8_t reserved1[12];
  uint8_t currentIp[4];
  uint8_t reserved2[12];
  uint8_t currentSubnetMask[4];
  uint8_t reserved3[12];
  uint8_t defaultGateway[4];
  char manufacturerName[32];
  char modelName[32];
  char deviceVersion[32];  // "v%u.%u.%u.%u"
  uint8_t vendorReserved0;
  uint8_t linkState;    // 1..6: 10M/100M/1000M full/half, else unlinked
  uint8_t streamState;  // bit 0 or 1: streaming
  uint8_t appFlag;      // 0: the boot loader runs
  char productSeries[16];
  uint8_t sensorType[4];
  uint8_t deviceClass[2];
  uint8_t firmwareVersionHigh[2];
  uint8_t firmwareVersionLow[2];
  uint8_t vendorReserved1[18];
  char serialNumber[16];
  char userDefinedName[16];
};
#pragma pack(pop)
static_assert(sizeof(_DISCOVERY_ACK_MSG_) == 248, "discovery acknowledge is 248 bytes");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, macHigh) == 10, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, ipConfigCurrent) == 20, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, currentIp) == 36, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, currentSubnetMask) == 52, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, defaultGateway) == 68, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, manufacturerName) == 72, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, modelName) == 104, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, deviceVersion) == 136, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, linkState) == 169, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, streamState) == 170, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, appFlag) == 171, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, productSeries) == 172, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, sensorType) == 188, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, deviceClass) == 192, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, firmwareVersionHigh) == 194, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, firmwareVersionLow) == 196, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, serialNumber) == 216, "layout");
static_assert(offsetof(_DISCOVERY_ACK_MSG_, userDefinedName) == 232, "layout");

namespace gvcp {

// The cameras listen on this port, not on the standard 3956.
constexpr uint16_t kDefaultPort = 13956;
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
// Acknowledge requested, and it may come by broadcast.
constexpr uint8_t kFlagAckBroadcast = 0x11;

enum : uint16_t {
  kDiscoveryCmd = 0x0002,
  kDiscoveryAck = 0x0003,
  kForceIpCmd = 0x0004,
  kForceIpAck = 0x0005,
  kPacketResendCmd = 0x0040,
  kReadRegCmd = 0x0080,
  kReadRegAck = 0x0081,
  kWriteRegCmd = 0x0082,
  kWriteRegAck = 0x0083,
  kReadMemCmd = 0x0084,
  kReadMemAck = 0x0085,
  kWriteMemCmd = 0x0086,
  kWriteMemAck = 0x0087,
};

// Vendor commands; each is acknowledged with its own code.
enum : uint16_t {
  kResetCmd = 0x8000,
  kFlashEraseCmd = 0x8001,
  kFlashWriteCmd = 0x8002,
  kFlashReadCmd = 0x8003,
  kSetI2CCfgCmd = 0x8006,
  kWriteI2CCmd = 0x8007,
  kReadI2CCmd = 0x8008,
  kI2COpCmd = 0x800C,
  kSetGpioDirCmd = 0x800D,
  kSetGpioValCmd = 0x800E,
  kGetGpioValCmd = 0x800F,
  kWriteFpgaRegCmd = 0x8010,
  kReadFpgaRegCmd = 0x8011,
  kModifyFpgaRegCmd = 0x8012,
  kSoftTriggerCmd = 0x8013,
  kPllSettingCmd = 0x8014,
  kClrTimeStampCmd = 0x8015,
  kRequestTransferFrameCmd = 0x8016,
};

constexpr size_t kDiscoveryAckSize = sizeof(_DISCOVERY_ACK_MSG_);
constexpr size_t kForceIpPayloadSize = 56;
constexpr size_t kPacketResendPayloadSize = 12;
// READMEM/WRITEMEM: the address word followed by at most 540 data bytes.
constexpr size_t kMemPayloadSize = 4 + Zell_GVCP_MAX_PAYLOAD_LEN;
// Most flash bytes one FlashWrite message carries (address and count first).
constexpr uint32_t kFlashWriteStep = 532;
constexpr uint32_t kFlashReadStep = Zell_GVCP_MAX_PAYLOAD_LEN;
// Register pairs per sensor-list message: 2 + 134 * 4 = 538 payload bytes.
constexpr size_t kI2CPairsPerMessage = 134;
// A sensor-list register of this value is a pause of `value` ms.
constexpr uint16_t kSensorDelayReg = 0xFFFF;
constexpr uint32_t kFpgaDelayReg = 0xFFFFFFFF;

// Big-endian field access. Callers check the span length first.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Writes the 8-byte command header.
void EncodeCmdHeader(const CMD_MSG_HEADER& header, uint8_t* out);
// Reads a command header; false when `size` is shorter than the header or
// than the payload length it states.
bool DecodeCmdHeader(const uint8_t* data, size_t size, CMD_MSG_HEADER* header);
// Reads an acknowledge header; false when `size` is shorter than the header
// or than the payload length it states.
bool DecodeAckHeader(const uint8_t* data, size_t size, ACK_MSG_HEADER* header);

// DISCOVERY (8 bytes, flags 0x11, no payload).
size_t BuildDiscoveryCmd(uint16_t reqId, uint8_t out[kHeaderSize]);
// FORCEIP (64 bytes, flags 0x11). `mac` is the 6 bytes of the discovery
// acknowledge; the addresses are in network byte order.
size_t BuildForceIpCmd(uint16_t reqId, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                       uint32_t gateway, uint8_t out[kHeaderSize + kForceIpPayloadSize]);
// PACKETRESEND (20 bytes, flags 0, request id 0, stream channel 0).
size_t BuildPacketResendCmd(uint32_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                            uint8_t out[kHeaderSize + kPacketResendPayloadSize]);
// The discovery acknowledge payload; false when fewer than 248 bytes came.
bool DecodeDiscoveryAck(const uint8_t* payload, size_t size, _DISCOVERY_ACK_MSG_* ack);

}  // namespace gvcp

// The GVCP command channel to one camera: the socket, the peer address, the
// message buffer, the request id and the command mutex that serialises whole
// exchanges. The GigE device owns one and forwards its register, memory and
// vendor operations to it.
//
// All operations return 0 or a negative status: -1 an acknowledge with a
// failure status (or a short send), -6 a bad argument, -12 no acknowledge in
// time, -14 a socket error or a malformed or unexpected reply.
class CGvcpChannel {
 public:
  // `cameraIp` in network byte order; `port` is the camera's GVCP port.
  explicit CGvcpChannel(uint32_t cameraIp, uint16_t port = gvcp::kDefaultPort);
  ~CGvcpChannel();
  CGvcpChannel(const CGvcpChannel&) = delete;
  CGvcpChannel& operator=(const CGvcpChannel&) = delete;

  // Opens the socket on an ephemeral local port: 0, or -14.
  int Open();
  void Close();
  bool IsOpened();

  // The camera's address (network byte order) and GVCP port. Replies are
  // taken only from exactly this address and port.
  void SetPeerIp(uint32_t ip);
  uint32_t GetPeerIp() const { return m_peerIp.load(); }
  uint16_t GetPeerPort() const { return m_peerPort; }
  ZellComponent::Address GetPeerAddress() const;

  // The request id counter: 1 when made and when the camera is opened;
  // advanced before every command, 0 skipped. The online probe and FORCEIP
  // send the current value and advance only after a valid reply.
  void ResetRequestId() { m_requestId.store(1); }
  uint16_t GetRequestId() const { return m_requestId.load(); }
  uint16_t AdvanceRequestId();

  // One exchange with up to three attempts, each with a new request id;
  // `outLen` is the capacity of `out` on entry and the reply's payload
  // length on success. The result is that of the last attempt.
  int SendAndRecvCmd(uint16_t cmd, const void* payload, uint32_t len, uint16_t ack, void* out,
                     uint32_t& outLen, uint32_t timeoutMs);
  // The same, acknowledged with the command's own code.
  int SendAndRecvCmd(uint16_t cmd, const void* payload, uint32_t len, void* out,
                     uint32_t& outLen, uint32_t timeoutMs);

  // Camera registers (100 ms per attempt). Values are in host byte order.
  int ReadReg(uint32_t address, uint32_t& value);
  int WriteReg(uint32_t address, uint32_t value);
  int ReadRegs(std::initializer_list<uint32_t> addresses, std::map<uint32_t, uint32_t>& values);
  // Address and value alternating, written in list order in one command.
  int WriteRegs(std::initializer_list<uint32_t> regAndVal);
  // Camera memory, at most 540 bytes per call.
  int ReadMemory(uint32_t address, void* out, uint32_t count);
  int WriteMemory(uint32_t address, const void* data, uint32_t count);
  // Asks for stream packets again; no acknowledge is awaited.
  int SendPacketResendCmd(uint32_t blockId, uint32_t firstPacket, uint32_t lastPacket);

  // Vendor commands.
  int Reset();
  int FlashErase(uint32_t address, uint8_t kind);
  int FlashWrite(uint32_t address, uint16_t len, const uint8_t* data);
  int FlashRead(uint32_t address, uint16_t len, uint8_t* data);
  int SetI2CCfg(uint8_t selector, uint8_t address, uint8_t widthCode);
  int SetSensorI2CCfg(uint8_t address, uint8_t widthCode);
  int WriteI2C(uint16_t device, uint16_t reg, uint16_t value);
  int WriteSensorReg(uint16_t reg, uint16_t value);
  // (register, value) pairs; register 0xFFFF is a pause the camera carries out.
  int WriteI2C(uint16_t device, const uint16_t* regAndVal, size_t count);
  int WriteI2C(uint16_t device, std::initializer_list<uint16_t> regAndVal);
  int WriteSensorRegs(const uint16_t* regAndVal, size_t count);
  int WriteSensorRegs(std::initializer_list<uint16_t> regAndVal);
  int ReadI2C(uint16_t device, uint16_t reg, uint16_t* value);
  int ReadSensorReg(uint16_t reg, uint16_t* value);
  int I2C_send(uint8_t address, const uint8_t* data, uint8_t count);
  int I2C_recv(uint8_t operation, uint8_t* data, uint8_t count);
  int I2C_op(uint8_t type, uint8_t* data, uint8_t count);
  int SetGpioDir(uint8_t pin, uint8_t direction);
  int SetGpioVal(uint8_t pin, uint8_t value);
  int GetGpioVal(uint8_t pin, uint8_t* value);
  int WriteFpgaReg(uint16_t reg, uint32_t value);
  int WriteFpgaRegs(const uint32_t* regAndVal, size_t count);
  int WriteFpgaRegs(std::initializer_list<uint32_t> regAndVal);
  int ReadFpgaReg(uint16_t reg, uint32_t* value);
  int ModifyFpgaReg(uint16_t reg, uint32_t mask, uint32_t value);
  int SetSoftTrigger();
  int PLL_Setting(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                  uint8_t b6, uint8_t b7);
  int ClrTimeStamp();
  int RequestTransferFrame();

 private:
  static constexpr size_t kMsgBufSize = 1024;

  // Both run under the command mutex.
  int SendCmd(uint16_t cmd, const void* payload, uint32_t len);
  int RecvAck(uint16_t ack, void* out, uint32_t& len, uint32_t timeoutMs);
  // A vendor command whose acknowledge carries nothing of interest.
  int VendorCmd(uint16_t cmd, const void* payload, uint32_t len, uint32_t timeoutMs);
  // A vendor command whose reply must be exactly `replyLen` bytes.
  int VendorRead(uint16_t cmd, const void* payload, uint32_t len, void* reply, uint32_t replyLen,
                 uint32_t timeoutMs);

  std::mutex m_cmdMutex;
  ZellComponent::UDP m_gvcpSocket;
  std::atomic<uint32_t> m_peerIp;
  const uint16_t m_peerPort;
  uint8_t m_msgBuf[kMsgBufSize];
  // Received datagrams: one byte more than any acknowledge may have, so a
  // longer datagram shows as too long instead of arriving cut.
  uint8_t m_recvBuf[kMsgBufSize + 1];
  std::atomic<uint16_t> m_requestId;
  // The id of the command just sent: its acknowledge is the one awaited, even
  // when the online probe or FORCEIP moved the counter meanwhile.
  uint16_t m_sentId;
};

class CTimer;

// A GigE camera: the device made by discovery from the camera's discovery
// acknowledge, which it keeps as its identity and status. It talks to the
// camera over its GVCP channel, keeps control with a heartbeat on the timer
// service, and sets up the stream channel and the stream receiver (made by
// the subclass) that fills the frame bucket.
class CGigeCamera : public CQuorDevice {
 public:
  // FPGA types of the GigE boards, by board identifier 0xAA310001..6.
  static constexpr int kNoFpgaType = 0;
  // Bytes of IP, UDP and GVSP headers in every stream packet.
  static constexpr uint32_t kStreamHeaderBytes = 36;
  static constexpr uint32_t kMinPacketSize = 1500;
  static constexpr uint32_t kMaxPacketSize = 9000;

  // `ack` is the camera's discovery acknowledge payload; `gvcpPort` the
  // port the camera serves GVCP on.
  CGigeCamera(const char* symbolicName, const char* productName, const char* drvVersion,
              const char* netcardName, const _DISCOVERY_ACK_MSG_* ack,
              uint16_t gvcpPort = gvcp::kDefaultPort);
  ~CGigeCamera() override;

  // ---- device life and stream -------------------------------------------------
  int Open(void* reserved) override;
  int Close() override;
  // Writes the packet size it took (probed, or 1500 after a failed probe)
  // back into the parameters' uParam104.
  int OpenStream(CFrameBucketProducer* producer, InitCameraParam_Tag* param) override;
  int CloseStream() override;
  int StartStream() override;
  int StopStream() override;
  int StartCapture() override;
  int StopCapture() override;
  bool IsOnline() override;
  bool IsStreamOpen() override;
  int GetDeviceStaInfo(_stDevInfo* state) override;

  // ---- identity from the discovery acknowledge ----------------------------------
  int GetDevType(unsigned short* type) override;
  int GetVersion(unsigned short* version) override;
  int GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) override;
  void UpdateDiscoveryAckMsg(const _DISCOVERY_ACK_MSG_& ack);
  // Stores the name on the camera, which answers discovery with it from then
  // on; the stored acknowledge takes it at once.
  int DevSetFriendlyName(char* name) override;
  // Same serial number and manufacturer name.
  bool Compare(const _DISCOVERY_ACK_MSG_& ack);
  bool operator==(const _DISCOVERY_ACK_MSG_& ack) { return Compare(ack); }
  _DISCOVERY_ACK_MSG_ GetDiscoveryAckMsg();
  const std::string& GetNetcardName() const { return m_netcardName; }
  // The FPGA type of a board, kNoFpgaType for an identifier that is no GigE board.
  static int GetFpgaType(const CameraProperty_Tag* prop);

  int Upgrade(const char* path, UpgradeProgressFn progress, void* context) override;
  int SetIntValue(emSdkValueType type, int value) override;
  int GetIntValue(emSdkValueType type, int* value) override;
  int ShowIpCfgDlgAndSetIp() { return CAMERA_STATUS_SUCCESS; }

  // ---- hardware access: vendor commands ------------------------------------------
  int SetSensorI2CCfg(unsigned char address, unsigned char widthCode) override;
  int WriteSensorReg(unsigned short reg, unsigned short value) override;
  int WriteSensorRegs(SensorRegList regs) override;
  int ReadSensorReg(unsigned short reg, unsigned short* value) override;
  int WriteFpgaReg(unsigned short reg, unsigned int value) override;
  int WriteFpgaRegs(FpgaRegList regs) override;
  int ReadFpgaReg(unsigned short reg, unsigned int* value) override;
  int I2C_send(unsigned char address, unsigned char* data, unsigned char len) override;
  int I2C_recv(unsigned char address, unsigned char* data, unsigned char len) override;
  int I2C_op(unsigned char type, unsigned char* data, unsigned char len) override;
  int SetGpioDir(unsigned char pin, unsigned char dir) override;
  int SetGpioVal(unsigned char pin, unsigned char value) override;
  int GetGpioVal(unsigned char pin, unsigned char* value) override;
  int Fpga_init() override { return CAMERA_STATUS_SUCCESS; }
  int Fpga_uninit() override { return CAMERA_STATUS_SUCCESS; }
  int Fpga_cfg(unsigned char*, unsigned int) override { return CAMERA_STATUS_SUCCESS; }
  int Fpga_check() override { return CAMERA_STATUS_SUCCESS; }
  int Fpga_GetType() override { return m_fpgaType; }
  int Fpga_GetVersion(unsigned short* version) override;
  int PLL_Setting(unsigned char p0, unsigned char p1, unsigned char p2, unsigned char p3,
                  unsigned char p4, unsigned char p5, unsigned char p6, unsigned char p7) override;
  int PLL_enable(unsigned char) override { return CAMERA_STATUS_SUCCESS; }
  int Reset() override;
  int SetSoftTrigger() override;
  int ClrTimeStamp() override;
  int RequestTransferFrame() override;
  int WriteEEProm(unsigned int, unsigned char*, unsigned long) override {
    return CAMERA_STATUS_NOT_SUPPORTED;  // GigE cameras keep their data in flash
  }
  int ReadEEProm(unsigned int, unsigned char*, unsigned long) override {
    return CAMERA_STATUS_NOT_SUPPORTED;
  }
  int FlashErase(unsigned int address, unsigned char kind) override;
  int FlashRead(unsigned int address, unsigned short len, unsigned char* data) override;
  int FlashWrite(unsigned int address, unsigned short len, unsigned char* data) override;
  int SetI2CCfg(unsigned char selector, unsigned char address, unsigned char widthCode);
  int WriteI2C(unsigned short device, unsigned short reg, unsigned short value);
  int WriteI2C(unsigned short device, SensorRegList regs);
  int ReadI2C(unsigned short device, unsigned short reg, unsigned short* value);

  // ---- FPGA registers: image, trigger, strobe and I/O lines -------------------------
  int SetFpgaInputCfg(unsigned short cfg) override;
  int SetFpgaInputImgParam(unsigned short p1, unsigned short p2, unsigned short width,
                           unsigned short height, unsigned short p5, unsigned short p6,
                           unsigned char bits) override;
  int SetFpgaOutputSyncParam(unsigned short first, unsigned short second,
                             unsigned char third) override;
  int SetFpgaMemoryCfgParam(unsigned int first, unsigned int second, unsigned int third,
                            unsigned char fourth) override;
  int SetFpgaOutPixelFormat(unsigned int mediaType) override;
  int SetTriggerPulseWidth(unsigned short first, unsigned short second) override;
  int SetTriggerFrameCount(unsigned int count) override;
  int SetTriggerJitterTime(int index, unsigned int time) override;
  int SetTriggerDelayTime(unsigned int time) override;
  int SetTriggerCfg(unsigned short first, unsigned short second, unsigned short third,
                    unsigned short fourth) override;
  int GetTriggerCfg(unsigned short* first, unsigned short* second, unsigned short* third,
                    unsigned short* fourth) override;
  int SetTriggerSignalType(int index, emExtTrigSignal type) override;
  int SetStrobeMode(int index, emStrobeControl mode) override;
  int SetStrobeDelayTime(int index, unsigned int time) override;
  int SetStrobePolarity(int index, int polarity) override;
  int SetStrobePulseWidth(int index, unsigned int width) override;
  int SetOutputIOMode(int index, emSdkOutputIOMode mode) override;
  int SetInputIOMode(int index, emSdkInputIOMode mode) override;
  int SetOutputIOState(int index, int state) override;
  int SetOutputPWM(int index, unsigned int first, unsigned int second) override;
  int GetInputIOState(int index, int* state) override;

  // ---- network settings --------------------------------------------------------------
  int GetCameraIp(_tGigeNetworkInfo* info) override;
  int SetCameraIp(const _tGigeNetworkInfo* info) override;
  int GigeSetPacketDelayTime(unsigned int delay) override;
  // Addresses in network byte order. The three outputs are 0 when the
  // interface has no IPv4 address (or no broadcast address).
  static int GetLocalIp(unsigned int, unsigned int, const char* netcardName, unsigned int& ip,
                        unsigned int& broadcast, unsigned int& mask);

  // ---- GigE additions ------------------------------------------------------------------
  virtual int ModifyFpgaReg(unsigned short reg, unsigned int mask, unsigned int value);
  virtual int SendPacketResendCmd(unsigned int blockId, unsigned int firstPacket,
                                  unsigned int lastPacket);
  virtual bool IsSupportPacketResend();
  // Addresses in network byte order; the reply may come by broadcast.
  virtual int ForceIpAddress(bool persistent, unsigned int ip, unsigned int mask,
                             unsigned int gateway);
  // The receiver for the camera's stream source; the caller owns it.
  virtual CGVSPReceiver* CreateGvspReceiver(ZellComponent::Address& source) = 0;

  // Probes the largest stream packet that reaches the host; on success the
  // packet size becomes it.
  int DetechMaximumPacketSize(ZellComponent::Address& source);
  static void GVCPHeartbeatTimerFunc(CTimer* timer, void* user);

  // For the stream receiver and tests.
  uint32_t GetPacketSize() const { return m_packetSize.load(); }
  int GetOpenRef() const { return m_openRef.load(); }

 protected:
  // The last Close (and the destructor): stream, storage, heartbeat,
  // control, socket.
  int CloseDevice();
  // Open's steps after the socket is open; each failure undoes what it needs.
  int OpenControl();
  // Gives control back to the camera (0 to the privilege register).
  void ReleaseControl();
  int WriteStreamIdle();
  // Where the camera sends its stream (host byte order): this host's own
  // address on the interface the camera was found on, or the address the
  // route to the camera leaves from; 0 when neither is known.
  uint32_t StreamDestination();
  void SetProducer(CFrameBucketProducer* producer);

  std::atomic<int> m_openRef{0};
  const std::string m_netcardName;
  // Guards the stored acknowledge (and the IP settings in it).
  std::mutex m_stateMutex;
  _DISCOVERY_ACK_MSG_ m_ackMsg;
  CGvcpChannel m_channel;
  // Serialises Open, Close and the stream changes; the heartbeat never
  // takes it (Close destroys the timer while holding it).
  std::recursive_mutex m_openMutex;
  std::atomic<uint8_t> m_streamOpen{0};
  std::atomic<uint8_t> m_streamStarted{0};
  std::atomic<uint32_t> m_packetSize{kMaxPacketSize};
  std::mutex m_producerMutex;
  CFrameBucketProducer* m_producer = nullptr;  // not owned; guarded by m_producerMutex
  std::unique_ptr<CGVSPReceiver> m_gvspReceiver;
  CTimer* m_heartbeatTimer = nullptr;
  std::atomic<uint8_t> m_hasStartStopReg{0};
  std::atomic<uint8_t> m_supportPacketProbe{0};
  std::atomic<uint32_t> m_gvcpCapability{0};
  std::unique_ptr<CStorageData> m_storage;  // m_pEEPromData points at it
};

// The GigE camera with the socket-based stream receiver, as discovery makes it.
class CGigeCameraBySocket : public CGigeCamera {
 public:
  using CGigeCamera::CGigeCamera;
  // Adds uDevState: the serial number's last two characters read as hex.
  int GetDeviceInfo(_tDevInfo* info, DeviceMiscInfo_Tag* misc) override;
  CGVSPReceiver* CreateGvspReceiver(ZellComponent::Address& source) override;
};

// The camera's firmware upgrade; the upgraders sit in the layer above the
// transports, which defines it.
int UpgradeGigeCameraDevice(CGigeCamera* camera, const char* path, UpgradeProgressFn progress,
                            void* user);
