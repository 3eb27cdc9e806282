// The GigE camera factory: a discovery thread that, for the factory's whole
// life, broadcasts DISCOVERY on every IPv4 interface of the host about once a
// second, collects the acknowledges for one second, and publishes the cameras
// that answered as a device list sorted by serial number. A camera that
// answers again keeps its device object (which gets the fresh acknowledge);
// one that stops answering leaves the list at the end of that cycle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZellComponent/UDP.h"
#include "device/CameraFactory.h"
#include "gige/GigeCamera.h"

class CGigeCameraFactory : public CCameraFactory {
 public:
  static constexpr uint16_t kFirstRequestId = 10000;
  static constexpr size_t kRecvBufSize = 1024;
  static constexpr unsigned int kReplyWindowMs = 1000;
  static constexpr unsigned int kReceiveWaitMs = 100;
  static constexpr unsigned int kNoInterfaceSleepMs = 3000;
  static constexpr unsigned int kFailedCycleSleepMs = 1000;
  static constexpr unsigned int kFirstScanWaitMs = 1500;

  // (interface name, dotted IPv4 address)
  using Netcard = std::pair<std::string, std::string>;
  using NetcardList = std::list<Netcard>;

  using GigePtr = std::shared_ptr<CGigeCamera>;
  // Makes the device of a camera heard for the first time: symbolic name
  // (the serial number), product name (the model), driver version, the
  // interface it answered on, and its acknowledge. A null device is skipped.
  using DeviceMaker =
      std::function<GigePtr(const char* symbolicName, const char* productName,
                            const char* drvVersion, const char* netcardName,
                            const _DISCOVERY_ACK_MSG_& ack)>;
  // Lists the host's interfaces as GetAllNetcardIpAddress does.
  using NetcardLister = std::function<int(NetcardList& cards)>;

  struct Config {
    uint16_t gvcpPort = gvcp::kDefaultPort;
    std::string discoveryAddress = "255.255.255.255";
    DeviceMaker makeDevice;      // empty: a CGigeCameraBySocket on gvcpPort
    NetcardLister listNetcards;  // empty: GetAllNetcardIpAddress
  };

  // Starts the discovery thread at once.
  CGigeCameraFactory();
  explicit CGigeCameraFactory(Config config);
  ~CGigeCameraFactory() override;
  CGigeCameraFactory(const CGigeCameraFactory&) = delete;
  CGigeCameraFactory& operator=(const CGigeCameraFactory&) = delete;

  // Starts a new discovery thread unless one runs; 0.
  int Init();
  // Stops and joins the thread and empties the device list; 0.
  int DeInit();

  // Appends the published cameras (not cleared first). Before the first
  // cycle has completed it waits for it, at most kFirstScanWaitMs.
  int Scan(std::vector<std::shared_ptr<CQuorDevice>>& devices) override;
  // For each published camera that is online: replaces the entry of the
  // same symbolic name in `devices`, or appends it.
  int ScanNewAddDevice(std::list<std::shared_ptr<CQuorDevice>>& devices) override;

  // Every interface address but 127.0.0.1, in the system's order; -1 when
  // the interface list cannot be read.
  static int GetAllNetcardIpAddress(NetcardList& cards);

 private:
  // The sockets of one interface for one cycle: the unicast socket (bound to
  // the interface's address, sends DISCOVERY, gets unicast acknowledges) and
  // the broadcast socket (0.0.0.0, same port, gets broadcast acknowledges).
  struct DiscoverySock {
    std::string netcardName;
    ZellComponent::UDP unicastSock;
    ZellComponent::UDP broadcastSock;
  };
  struct CycleDevice {
    GigePtr device;
    std::string serial;  // sort key, from the device's own information
  };

  void DiscoveryThreadFunc();
  void RunCycle();
  int OpenSocket();
  bool OpenInterfaceSockets(const Netcard& card);
  int CloseSocket();
  int SendDiscoveryMsg();
  void CollectAcks(std::list<GigePtr>& found);
  void HandleAck(const uint8_t* data, size_t size, int socketId,
                 std::list<GigePtr>& found);
  const std::string* NetcardOf(int socketId) const;
  void Publish(std::list<GigePtr>& found);
  // Waits up to `ms` (clock time) unless the stop flag is set first.
  void SleepUnlessStopped(unsigned int ms);
  GigePtr MakeDevice(const char* symbolicName, const char* productName, const char* drvVersion,
                     const char* netcardName, const _DISCOVERY_ACK_MSG_& ack);

  const Config m_config;
  uint8_t m_recvBuf[kRecvBufSize];
  uint8_t m_cmdBuf[gvcp::kHeaderSize];
  std::list<DiscoverySock> m_socketList;
  uint16_t m_discoveryReqId = kFirstRequestId;  // discovery thread only
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  // Guards the device list and the first-scan flag.
  std::mutex m_mutex;
  std::list<GigePtr> m_deviceList;
  // Signalled when the first cycle has published, and to end a sleep.
  std::condition_variable m_cv;
  uint8_t m_firstScan = 1;
};
