/*
 * Discovers network cameras on a background thread and hands callers shared pointers to them. A
 * cycle opens a pair of sockets per usable interface address, sends one numbered command through
 * each pair, gathers the matching replies into a cycle-local list, closes the sockets and swaps
 * that list in as the published one. Sockets, buffers and request id are used by the discovery
 * thread alone and need no lock; m_mutex covers the published list and the first-scan flag, which
 * the scanning callers also read. A camera dropped from the published list lives on while a caller
 * still holds a share.
 */
#include "gige/GigeCameraFactory.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ZellComponent/Address.h"
#include "ZellComponent/AsyncCtrl.h"
#include "ZellComponent/SocketException.h"
#include "device/QuorDevice.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TavoAssert.h"

namespace {

constexpr const char* kAssertFile = "src/GigeCameraFactory";

using Ms = std::chrono::milliseconds;

// A text field of the acknowledge, never read past the field.
template <size_t N>
std::string FieldText(const char (&field)[N], size_t maxChars = N) {
  // The smaller of field size and maxChars bounds the search, so a field with no terminating zero
  // is still handled: a full 32-byte field with maxChars 31 gives 31 characters.
  return std::string(field, strnlen(field, std::min(N, maxChars)));
}

// The receive waits are socket waits in real time; a clock running faster
// (tests) shortens them by its speed factor.
unsigned int RealWaitMs(tavo::Clock::duration clockTime) {
  // At speed factor 10 a 100 ms clock wait becomes 10 ms of real time. Fractions round up, 3.2 ms
  // to 4, so a wait does not end just short of its deadline, and the result is never 0.
  const double ms = std::chrono::duration<double, std::milli>(clockTime).count() /
                    tavo::Clock::Instance().SpeedFactor();
  return ms < 1.0 ? 1u : static_cast<unsigned int>(std::ceil(ms));
}

}  // namespace

CGigeCameraFactory::CGigeCameraFactory() : CGigeCameraFactory(Config()) {}

CGigeCameraFactory::CGigeCameraFactory(Config config) : m_config(std::move(config)) {
  std::memset(m_recvBuf, 0, sizeof m_recvBuf);
  std::memset(m_cmdBuf, 0, sizeof m_cmdBuf);
  // Started in the body, not the initializer list: m_mutex, m_cv, m_deviceList and m_firstScan are
  // declared after m_thread, and the thread uses them at once.
  m_thread = std::thread([this] { DiscoveryThreadFunc(); });
}

CGigeCameraFactory::~CGigeCameraFactory() { DeInit(); }

int CGigeCameraFactory::Init() {
  // A second thread on the same sockets and lists would race the first.
  if (m_thread.joinable()) return CAMERA_STATUS_SUCCESS;
  // DeInit leaves the flag set, so it must be cleared before the thread starts or the new loop
  // would end without a cycle. m_thread itself has no lock: Init and DeInit must not overlap.
  m_stop = false;
  m_thread = std::thread([this] { DiscoveryThreadFunc(); });
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCameraFactory::DeInit() {
  if (m_thread.joinable()) {
    {
      // Under the mutex, so a thread about to sleep cannot miss the wake-up.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    // Scan callers and the sleeping discovery thread share this condition variable, so all are
    // woken and each rechecks its own predicate.
    m_cv.notify_all();
    m_thread.join();
  }
  // Emptied only after the join, because a cycle interrupted by the stop flag still publishes what
  // it had found. The swap lets devices whose last share is here be destroyed after the mutex is
  // released.
  std::list<GigePtr> released;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    released.swap(m_deviceList);
  }
  return CAMERA_STATUS_SUCCESS;  // the factory's shares go with `released`
}

// A time-out is not an error: the call then succeeds and appends whatever is published, possibly
// nothing. With no usable interface this is the normal first result, since the 3000 ms sleep
// before the first publish outlasts the 1500 ms wait.
int CGigeCameraFactory::Scan(std::vector<std::shared_ptr<CQuorDevice>>& devices) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_firstScan) {
    TLOG_Q("wait a first scan\n");
    // A predicate wait: only the first publish (or the time-out) ends it.
    tavo::Clock::Instance().wait_for(m_cv, lock, Ms(kFirstScanWaitMs),
                                     [this] { return m_firstScan == 0; });
    TLOG_Q("wait a first scan finish\n");
  }
  for (const auto& d : m_deviceList) devices.push_back(d);
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCameraFactory::ScanNewAddDevice(std::list<std::shared_ptr<CQuorDevice>>& devices) {
  // The online probes take up to 300 ms each: run them on a copy so the
  // discovery thread's publish step does not wait for them.
  std::vector<std::shared_ptr<CQuorDevice>> published;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_deviceList) published.push_back(d);
  }
  for (auto& dev : published) {
    // A camera that fails the probe is passed over, so an older entry of the same name in the
    // caller's list stays as it was.
    if (!dev->IsOnline()) continue;
    bool replaced = false;
    for (auto& entry : devices) {
      // The caller's list may hold null entries, which are skipped. Only the first match is
      // replaced.
      if (entry && entry->IsSameSymbolicName(*dev)) {
        entry = dev;
        replaced = true;
        break;
      }
    }
    if (!replaced) devices.push_back(dev);
  }
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCameraFactory::GetAllNetcardIpAddress(NetcardList& cards) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return CAMERA_STATUS_FAILED;
  for (const ifaddrs* p = list; p; p = p->ifa_next) {
    // The system may list an interface without an address, hence the null check. An interface with
    // several IPv4 addresses appears once per address, so one name can occur repeatedly in the
    // result.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name) continue;
    sockaddr_in addr;
    std::memcpy(&addr, p->ifa_addr, sizeof addr);
    const std::string ip = ZellComponent::IpToText(addr.sin_addr.s_addr);
    if (ip == "127.0.0.1") continue;
    cards.emplace_back(p->ifa_name, ip);
  }
  ::freeifaddrs(list);
  return CAMERA_STATUS_SUCCESS;
}

// ---- discovery thread ----------------------------------------------------------------

void CGigeCameraFactory::DiscoveryThreadFunc() {
  // The flag is tested between cycles; inside a cycle, CollectAcks and SleepUnlessStopped watch it
  // too, which keeps the join in DeInit short.
  while (!m_stop) {
    try {
      RunCycle();
    } catch (const ZellComponent::SocketException& e) {
      // The cycle's devices are dropped; the published list stays.
      TLOG_Q("GigE discovery cycle failed: %s\r\n", e.what());
      CloseSocket();
      SleepUnlessStopped(kFailedCycleSleepMs);
    } catch (const std::exception& e) {
      // Not a socket error (such as no memory for a device): handled the
      // same way rather than ending the process from this thread.
      TLOG_Q("GigE discovery cycle failed: %s\r\n", e.what());
      CloseSocket();
      SleepUnlessStopped(kFailedCycleSleepMs);
    }
  }
  TLOG_Q("gige discovery thread exit!!!\r\n");
}

void CGigeCameraFactory::RunCycle() {
  // Without sockets the cycle still runs on after the sleep and publishes an empty list, so
  // cameras vanish when the last interface does and the first-scan flag still gets cleared.
  if (OpenSocket() != 0) SleepUnlessStopped(kNoInterfaceSleepMs);
  SendDiscoveryMsg();
  std::list<GigePtr> found;
  CollectAcks(found);
  CloseSocket();
  Publish(found);
}

void CGigeCameraFactory::SleepUnlessStopped(unsigned int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  tavo::Clock::Instance().wait_for(m_cv, lock, Ms(ms), [this] { return m_stop.load(); });
}

// ---- sockets ---------------------------------------------------------------------------

int CGigeCameraFactory::OpenSocket() {
  // Every way out of a cycle, normal or by exception, goes through CloseSocket, so leftovers here
  // would mean that rule was broken.
  TAVO_ASSERT(kAssertFile, m_socketList.empty());
  NetcardList cards;
  if (m_config.listNetcards)
    m_config.listNetcards(cards);
  else
    GetAllNetcardIpAddress(cards);
  for (const auto& card : cards) OpenInterfaceSockets(card);
  return m_socketList.empty() ? CAMERA_STATUS_FAILED : CAMERA_STATUS_SUCCESS;
}

bool CGigeCameraFactory::OpenInterfaceSockets(const Netcard& card) {
  DiscoverySock s;
  s.netcardName = card.first;
  // One interface that cannot be served is skipped; the others still are.
  try {
    s.unicastSock.Open();
    s.unicastSock.SetReuseaddr(true);
    // Port 0 lets the system choose a free port. It is read back below because the second socket
    // must listen on the same number, where replies to this socket's command arrive; address reuse
    // is set on both before binding so that the two can share it.
    bool ok = s.unicastSock.BindOnIpAndPort(card.second, 0) == 0;
    ok = ok && s.unicastSock.SetBroadcast(true) == 0;
    if (ok) {
      const unsigned int port = s.unicastSock.GetAddressPort();
      s.broadcastSock.Open();
      s.broadcastSock.SetReuseaddr(true);
      ok = s.broadcastSock.BindOnIpAndPort(0u, port) == 0;
      ok = ok && s.broadcastSock.SetBroadcast(true) == 0;
    }
    if (ok) {
      m_socketList.push_back(s);
      return true;
    }
  } catch (const ZellComponent::SocketException&) {
  }
  TLOG_Q("Open GigE discovery socket on %s (%s) failed\r\n", card.first.c_str(),
         card.second.c_str());
  s.unicastSock.Close();
  s.broadcastSock.Close();
  return false;
}

int CGigeCameraFactory::CloseSocket() {
  for (auto& s : m_socketList) {
    s.unicastSock.Close();
    s.broadcastSock.Close();
  }
  m_socketList.clear();
  return CAMERA_STATUS_SUCCESS;
}

int CGigeCameraFactory::SendDiscoveryMsg() {
  // The increment comes first, so the first command carries 10001. After 65535 the 16-bit counter
  // wraps to 0, which is skipped in favour of 1.
  if (++m_discoveryReqId == 0) m_discoveryReqId = 1;
  const size_t len = gvcp::BuildDiscoveryCmd(m_discoveryReqId, m_cmdBuf);
  for (auto& s : m_socketList) {
    try {
      const long sent = s.unicastSock.Send(m_config.discoveryAddress, m_config.gvcpPort,
                                           reinterpret_cast<const char*>(m_cmdBuf), len);
      // A short send and an exception both end in the log line below, and the loop goes on to the
      // next interface.
      if (sent == static_cast<long>(len)) continue;
    } catch (const ZellComponent::SocketException&) {
    }
    TLOG_Q("Send GigE discovery message failed, socket id %d.\r\n", s.unicastSock.GetSocketId());
  }
  return CAMERA_STATUS_SUCCESS;
}

// The pointer refers into m_socketList and is valid only until CloseSocket; HandleAck copies the
// name.
const std::string* CGigeCameraFactory::NetcardOf(int socketId) const {
  for (const auto& s : m_socketList)
    if (s.unicastSock.GetSocketId() == socketId || s.broadcastSock.GetSocketId() == socketId)
      return &s.netcardName;
  return nullptr;
}

// ---- one reply window ------------------------------------------------------------------

void CGigeCameraFactory::CollectAcks(std::list<GigePtr>& found) {
  ZellComponent::AsyncCtrl set;
  for (auto& s : m_socketList) {
    set.Append(s.unicastSock);
    set.Append(s.broadcastSock);
  }
  const auto& clock = tavo::Clock::Instance();
  // The deadline is fixed once, so a stream of replies cannot stretch the window. Waits are cut
  // into slices of at most 100 ms to notice the stop flag; 950 ms into the window the slice is the
  // remaining 50 ms.
  const auto deadline = clock.now() + Ms(kReplyWindowMs);
  while (!m_stop) {
    const auto now = clock.now();
    if (now >= deadline) break;
    const auto wait = std::min<tavo::Clock::duration>(Ms(kReceiveWaitMs), deadline - now);
    ZellComponent::Address from;
    // Set anew for each receive: it goes in as the buffer's capacity and comes back as the size
    // handed to HandleAck.
    unsigned int len = sizeof m_recvBuf;
    int which = -1;
    const int n = set.ReceiveTimeout(RealWaitMs(wait), from, reinterpret_cast<char*>(m_recvBuf),
                                     len, &which);
    if (n > 0) HandleAck(m_recvBuf, len, which, found);
  }
  set.Clear();
}

void CGigeCameraFactory::HandleAck(const uint8_t* data, size_t size, int socketId,
                                   std::list<GigePtr>& found) {
  ACK_MSG_HEADER header;
  // Checks run from cheap to costly: header, kind and request id, then body. The id test matters
  // because a late reply to an earlier command would otherwise count as presence in this cycle.
  if (!gvcp::DecodeAckHeader(data, size, &header)) {
    TLOG_Q("Drop a malformed GigE discovery ack of %u bytes\r\n", static_cast<unsigned>(size));
    return;
  }
  // Acknowledges of other kinds and of earlier cycles are not ours.
  if (header.acknowledge != gvcp::kDiscoveryAck || header.ack_id != m_discoveryReqId) return;
  _DISCOVERY_ACK_MSG_ ack;
  if (!gvcp::DecodeDiscoveryAck(data + gvcp::kHeaderSize, header.length, &ack)) {
    TLOG_Q("Drop a short GigE discovery ack of %u bytes\r\n", static_cast<unsigned>(size));
    return;
  }

  const std::string* card = NetcardOf(socketId);
  const std::string netcardIfName = card ? *card : std::string();
  TAVO_ASSERT(kAssertFile, !netcardIfName.empty());

  // A camera heard twice (both sockets, or two interfaces) counts once.
  for (auto& d : found)
    if (d->Compare(ack)) return;

  // Reusing the published object keeps a camera's identity across cycles, so shares that callers
  // already hold refer to the same device as the new list.
  GigePtr known;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& d : m_deviceList) {
      if (d->Compare(ack)) {
        d->UpdateDiscoveryAckMsg(ack);
        known = d;
        break;
      }
    }
  }
  if (known) {
    found.push_back(std::move(known));
    return;
  }

  // The serial number is the symbolic name; a field is never read past its end.
  const std::string symbolicName = FieldText(ack.serialNumber, 127);
  const std::string productName = FieldText(ack.modelName, 31);
  char drvVersion[32];
  // Version numbers 1 and 2 give "v1.2".
  std::snprintf(drvVersion, sizeof drvVersion, "v%d.%d", gvcp::GetU16(ack.specVersionMajor),
                gvcp::GetU16(ack.specVersionMinor));
  GigePtr made = MakeDevice(symbolicName.c_str(), productName.c_str(), drvVersion,
                            netcardIfName.c_str(), ack);
  if (!made) {
    TLOG_Q("Make GigE device %s failed\r\n", symbolicName.c_str());
    return;
  }
  found.push_back(std::move(made));
}

// The text pointers come from HandleAck's local strings and the acknowledge is a local too, so a
// custom maker must copy whatever it keeps beyond the call.
CGigeCameraFactory::GigePtr CGigeCameraFactory::MakeDevice(const char* symbolicName,
                                                           const char* productName,
                                                           const char* drvVersion,
                                                           const char* netcardName,
                                                           const _DISCOVERY_ACK_MSG_& ack) {
  if (m_config.makeDevice)
    return m_config.makeDevice(symbolicName, productName, drvVersion, netcardName, ack);
  return std::make_shared<CGigeCameraBySocket>(symbolicName, productName, drvVersion, netcardName,
                                               &ack, m_config.gvcpPort);
}

// Keys are read and sorted before the mutex is taken, so scanning callers wait only for the swap.
// `found` is left empty.
void CGigeCameraFactory::Publish(std::list<GigePtr>& found) {
  std::vector<CycleDevice> keyed;
  keyed.reserve(found.size());
  for (auto& d : found) {
    _tDevInfo info;
    // Zeroed so that the serial reads as empty text if the device does not fill it in.
    std::memset(&info, 0, sizeof info);
    d->GetDeviceInfo(&info, nullptr);
    keyed.push_back(CycleDevice{std::move(d), FieldText(info.acDevSn)});
  }
  found.clear();
  std::stable_sort(keyed.begin(), keyed.end(), [](const CycleDevice& a, const CycleDevice& b) {
    // The order is textual, not numeric: "10" comes before "9". Equal serials keep the order in
    // which the cameras answered.
    return a.serial < b.serial;  // byte strings
  });
  std::list<GigePtr> sorted;
  for (auto& k : keyed) sorted.push_back(std::move(k.device));
  keyed.clear();

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceList.swap(sorted);
    if (m_firstScan) {
      TLOG_Q("finish first scan\n");
      // Notifying before the flag is cleared loses nothing: a woken Scan needs the mutex to test
      // its predicate, and by the time it is released the flag is 0. It stays 0 for the factory's
      // life, so later scans never wait, even after a DeInit and Init.
      m_cv.notify_all();
      m_firstScan = 0;
    }
  }
  // `sorted` now holds the previous list: cameras that did not answer lose
  // the factory's share here, outside the lock.
}
