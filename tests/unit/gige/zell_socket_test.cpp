// TEST_LABELS: unit gige
// TEST_NETNS
// TEST_TIMEOUT: 120
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "ZellComponent/Address.h"
#include "ZellComponent/AsyncCtrl.h"
#include "ZellComponent/CommonSocket.h"
#include "ZellComponent/SocketException.h"
#include "ZellComponent/TCP.h"
#include "ZellComponent/UDP.h"

namespace {

using ZellComponent::Address;
using ZellComponent::AsyncCtrl;
using ZellComponent::SocketException;
using ZellComponent::TCP;
using ZellComponent::UDP;
using Ms = std::chrono::milliseconds;

// Runs the call and gives back the text of the SocketException it throws. Any other exception type
// passes through and fails the test, and a call that throws nothing yields a marker text, so the
// comparison in the test fails with a readable message.
std::string ThrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const SocketException& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

// The result is in network byte order, as in_addr holds it. Address and BindOnIpAndPort take their
// numeric form in the same order.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Goes through the stream operator, so one string comparison checks address and port together.
std::string Printed(const Address& a) {
  std::ostringstream out;
  out << a;
  return out.str();
}

// A UDP socket bound to host:ephemeral.
UDP BoundUdp(const char* ip = tavo_test::kHostIp) {
  // The descriptor outlives this local object because destroying a UDP does not close it (see
  // DestroyingDoesNotCloseButACopyCan). The caller owns it from here and has to close it, which
  // the tests do with ScopedClose.
  UDP s;
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning a
  // UDP cannot do.
  EXPECT_EQ(s.BindOnIpAndPort(std::string(ip), 0), 0);
  return s;
}

// ---------------------------------------------------------------- Address

TEST(ZellAddress, TextAndNumberFormsAgree) {
  const Address a(std::string("192.168.1.10"), 13956);
  EXPECT_EQ(Printed(a), "192.168.1.10:13956");
  EXPECT_EQ(a.GetAddressPort(), 13956u);

  // The four bytes stand in memory in the order they travel, 0xC0 0xA8 0x01 0x0A being
  // 192.168.1.10. Copying them with memcpy gives the network-order number on a host of either byte
  // order.
  const unsigned char bytes[4] = {0xC0, 0xA8, 0x01, 0x0A};
  unsigned int ip;
  std::memcpy(&ip, bytes, 4);
  EXPECT_EQ(Address(ip, 80), Address(std::string("192.168.1.10"), 80));

  // inet_aton's short forms are accepted.
  EXPECT_EQ(Printed(Address(std::string("127.1"), 1)), "127.0.0.1:1");
  // 2130706433 is 0x7F000001, the whole address written as one number: 127.0.0.1.
  EXPECT_EQ(Printed(Address(std::string("2130706433"), 2)), "127.0.0.1:2");
  EXPECT_EQ(Printed(Address()), "0.0.0.0:0");
  // A single number is taken as the port, and the address stays 0.0.0.0.
  EXPECT_EQ(Printed(Address(7u)), "0.0.0.0:7");

  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // sockaddr_in keeps the port in network order while Address reports it in host order, so 4242
  // only prints back if the constructor converts it.
  sin.sin_port = htons(4242);
  sin.sin_addr.s_addr = Ip("10.1.2.3");
  EXPECT_EQ(Printed(Address(sin)), "10.1.2.3:4242");
}

TEST(ZellAddress, SettersStoreAndReport) {
  Address a;
  // The setter takes the number in network order and returns the address as text, while
  // GetAddressIpValue below gives the same number back.
  EXPECT_EQ(a.SetAddressIp(Ip("10.0.0.7")), "10.0.0.7");
  EXPECT_EQ(a.SetAddressPort(0x1ABCD), 0xABCDu);  // low 16 bits only
  EXPECT_EQ(a.GetAddressPort(), 0xABCDu);
  EXPECT_EQ(a.GetAddressIpValue(), Ip("10.0.0.7"));
  const Address copy(a);
  EXPECT_EQ(copy, a);
}

TEST(ZellAddress, BadTextsThrowWithTheText) {
  const struct {
    const char* text;
  } rows[] = {{""}, {"300.1.1.1"}, {"camera"}, {"1.2.3.4.5"}};
  // The message quotes the rejected text, so the expected string is built per row. Among the rows
  // are a part above 255, a plain word and an address of five parts.
  for (const auto& r : rows) {
    EXPECT_EQ(ThrownText([&] { Address a(std::string(r.text), 1); }),
              std::string("[ip] with [ip=") + r.text + "] Invalid ip address provided")
        << r.text;
  }
}

TEST(ZellSocketException, StreamOutputAddsTheCurrentSystemError) {
  const SocketException e("[open] Cannot create socket");
  EXPECT_STREQ(e.what(), "[open] Cannot create socket");
  // Set after the exception was built: the stream operator looks up errno when it prints, not when
  // the exception is made. Code that logs an exception this way must do so before another call
  // changes errno.
  errno = ENOENT;
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "[open] Cannot create socket (2, No such file or directory)");
  std::string text;
  errno = EACCES;
  // The code is the return value and its description goes into the string argument.
  EXPECT_EQ(SocketException::GetSystemError(text), EACCES);
  EXPECT_EQ(text, "Permission denied");
}

// ---------------------------------------------------------------- CommonSocket

TEST(ZellCommonSocket, BindOnPortOpensOnceAndRefusesASecondBind) {
  UDP s;
  ZellComponent::ScopedClose<UDP> guard(s);
  EXPECT_FALSE(s.IsOpened());
  EXPECT_EQ(s.BindOnPort(0), 0);
  EXPECT_TRUE(s.IsOpened());
  EXPECT_TRUE(s.IsBinded());
  EXPECT_NE(s.GetAddressPort(), 0u);
  // Kept to show that the refused second bind leaves the socket as it was: it neither opens a new
  // descriptor nor drops the bound one.
  const int fd = s.GetSocketId();
  EXPECT_EQ(s.BindOnPort(0), -1);
  EXPECT_EQ(s.GetSocketId(), fd);
  // The other forms go to the system, which refuses a second bind.
  EXPECT_EQ(s.BindOnIpAndPort(Ip(tavo_test::kHostIp), 0), -1);
  // The text form parses the address before it asks the system to bind, so a bad text throws where
  // a refused bind returns -1.
  EXPECT_EQ(ThrownText([&] { s.BindOnIpAndPort(std::string("x.y"), 0); }),
            "[ip] with [ip=x.y] Invalid ip address provided");
}

TEST(ZellCommonSocket, CloseOfANeverOpenedSocketOnlyClearsFlags) {
  UDP s;
  s.Close();
  EXPECT_FALSE(s.IsOpened());
  EXPECT_FALSE(s.IsBinded());
  // Options on a socket with no descriptor fail as the system says.
  EXPECT_EQ(s.SetBroadcast(true), -1);
}

TEST(ZellCommonSocket, DestroyingDoesNotCloseButACopyCan) {
  unsigned int port;
  // Declared outside the block so that it outlives the socket it is copied from. A copy holds the
  // same descriptor, not a duplicate of it.
  UDP copy;
  {
    UDP s;
    ASSERT_EQ(s.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0), 0);
    // Read while the socket is still in scope; the binds below must ask for exactly this port to
    // show whether it is still taken.
    port = s.GetAddressPort();
    copy = s;
  }
  UDP other;
  ZellComponent::ScopedClose<UDP> guard(other);
  EXPECT_EQ(other.BindOnIpAndPort(std::string(tavo_test::kHostIp), port), -1);  // still bound
  // Closing through the copy releases the one shared descriptor, and with it the port, so the same
  // bind succeeds two lines further down.
  copy.Close();
  // Starts again from a closed socket after the failed bind, so the retry does not depend on what
  // that attempt left behind.
  other.Close();
  EXPECT_EQ(other.BindOnIpAndPort(std::string(tavo_test::kHostIp), port), 0);
}

TEST(ZellCommonSocket, OptionsReadBackWhatWasSet) {
  UDP s;
  ZellComponent::ScopedClose<UDP> guard(s);
  // Options need a descriptor, and nothing before this point has opened one. Without it the calls
  // below would fail as on a never opened socket.
  s.Open();
  int send0 = 0, recv0 = 0;
  ASSERT_EQ(s.GetBuffsize(&send0, &recv0), 0);
  // The receiver's call: only the receive size changes.
  EXPECT_EQ(s.SetBuffsize(0, 10485760), 0);
  int send1 = 0, recv1 = 0;
  ASSERT_EQ(s.GetBuffsize(&send1, &recv1), 0);
  EXPECT_EQ(send1, send0);
  // Only a change is checked, not the value: Linux doubles the requested size and caps it at a
  // system-wide limit, so the number read back depends on the machine.
  EXPECT_NE(recv1, recv0);
  EXPECT_EQ(s.SetBuffsize(-1, 0), 0);

  EXPECT_EQ(s.SetDontfragment(true), 0);
  EXPECT_EQ(s.SetBroadcast(true), 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(s.GetOption(SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
  EXPECT_EQ(on, 1);
  int ttl = 0;
  EXPECT_EQ(s.SetTtl(17), 0);
  EXPECT_EQ(s.GetTtl(ttl), 0);
  EXPECT_EQ(ttl, 17);
  int tos = 0;
  EXPECT_EQ(s.SetTos(0x10), 0);
  EXPECT_EQ(s.GetTos(tos), 0);
  EXPECT_EQ(tos, 0x10);
  EXPECT_EQ(s.SetMulticastTtl(3), 0);
  int sendMs = 0, recvMs = 0;
  // -1 leaves the send time-out alone, so it reads back as 0, which to the system means no limit.
  // The 1500 ms have to survive the split into 1 second and 500000 microseconds and come back
  // whole.
  EXPECT_EQ(s.SetTimeout(-1, 1500), 0);
  EXPECT_EQ(s.GetTimeout(&sendMs, &recvMs), 0);
  EXPECT_EQ(sendMs, 0);
  EXPECT_EQ(recvMs, 1500);
  EXPECT_EQ(s.SetNonblock(true), 0);
  // Asks the system for the descriptor's flags directly, so the check does not rest on anything
  // the class remembers.
  EXPECT_TRUE(::fcntl(s.GetSocketId(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(s.SetNonblock(false), 0);
  EXPECT_FALSE(::fcntl(s.GetSocketId(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(s.SetReuseaddr(true), 0);
}

// ---------------------------------------------------------------- UDP

TEST(ZellUdp, SendOpensTheSocketAndSendsStringsWithTheirZero) {
  UDP rx = BoundUdp();
  ZellComponent::ScopedClose<UDP> g1(rx);
  UDP tx;
  ZellComponent::ScopedClose<UDP> g2(tx);
  // Five letters and the closing zero make 6 bytes. The first send opens the socket and the system
  // gives it a port, yet IsBinded stays false because no bind call was made.
  EXPECT_EQ(tx.Send(std::string(tavo_test::kHostIp), rx.GetAddressPort(), std::string("hello")), 6);
  EXPECT_TRUE(tx.IsOpened());
  EXPECT_FALSE(tx.IsBinded());

  Address from;
  char buf[32] = {};
  // The length works both ways: it goes in as the room in the buffer and comes out as the number
  // of bytes received, here 32 in and 6 out.
  unsigned int len = sizeof buf;
  ASSERT_EQ(rx.ReceiveTimeout(1000, from, buf, len), 6);
  EXPECT_EQ(len, 6u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(from.GetAddressPort(), tx.GetAddressPort());

  // The payload's length plus its zero; the received text ends at the first zero.
  EXPECT_EQ(tx.Send(rx.GetLocalAddress(), std::string("abc\0def", 7)), 8);
  const ZellComponent::Datagram d = rx.ReceiveTimeout(1000);
  EXPECT_EQ(d.received_bytes, 8);
  EXPECT_EQ(d.received_len, 8u);
  EXPECT_EQ(d.data, "abc");
  EXPECT_EQ(d.address.GetAddressPort(), tx.GetAddressPort());
}

TEST(ZellUdp, LengthLimitIsCheckedBeforeTheAddress) {
  UDP s;
  ZellComponent::ScopedClose<UDP> guard(s);
  // All zeros, so the second message below shows an empty data field: it prints the buffer as text
  // up to the first zero. One byte over the limit of 65536 is refused by the class itself. Exactly
  // 65536 passes that check, but a UDP datagram over IPv4 carries at most 65535 - 20 - 8 = 65507
  // bytes, so the system refuses it.
  std::vector<char> big(65537, 0);
  EXPECT_EQ(ThrownText([&] { s.Send(std::string("not an ip"), 9, big.data(), 65537); }),
            "[send] with [ip=not an ip] [port=9] [len=65537] Data length higher then max "
            "buffer len (65536)");
  // 65536 bytes pass the check and reach the system, which refuses them.
  EXPECT_EQ(ThrownText([&] { s.Send(std::string(tavo_test::kCameraIp), 9, big.data(), 65536); }),
            "[send] with [ip=127.0.0.3] [port=9] [data=] [len=65536] Cannot send");
  // With an acceptable length the bad address is what gets reported. In the first call both were
  // wrong and the length won.
  EXPECT_EQ(ThrownText([&] { s.Send(std::string("bad"), 9, big.data(), 4); }),
            "[ip] with [ip=bad] Invalid ip address provided");
}

TEST(ZellUdp, ReceiveRefusalsCarryTheirTexts) {
  // Ends in a zero because the length errors below print the buffer as text, which gives the "ab"
  // in their messages.
  char buf[8] = {'a', 'b', 0};
  Address from;
  unsigned int len = sizeof buf;
  UDP closed;
  EXPECT_EQ(ThrownText([&] { closed.ReceiveTimeout(10, from, buf, len); }),
            "[receive_timeout] Not open");
  UDP unbound;
  ZellComponent::ScopedClose<UDP> guard(unbound);
  unbound.Open();
  // The time-out asked for is 5000 ms, so returning well under 2000 shows that the bound check
  // comes before the wait.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ThrownText([&] { unbound.ReceiveTimeout(5000, from, buf, len); }),
            "[receive_timeout] Make the socket listening before receiving");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(2000));  // no wait
  EXPECT_EQ(ThrownText([&] { unbound.Receive(from, buf, len); }),
            "[receive] Make the socket listening before receiving");
  // The second form opens the socket itself, then wants it bound.
  UDP fresh;
  ZellComponent::ScopedClose<UDP> guard2(fresh);
  unsigned int count = 0;
  EXPECT_EQ(ThrownText([&] { fresh.ReceiveTimeout(10, from, buf, 8, count); }),
            "[receive_timeout] Make the socket listening before receiving");
  // The socket opened by the refused call stays open, so the guard is needed although the call
  // threw.
  EXPECT_TRUE(fresh.IsOpened());

  UDP bound = BoundUdp();
  ZellComponent::ScopedClose<UDP> guard3(bound);
  // One above the limit. The buffer has only 8 bytes, so these calls depend on the length being
  // checked before anything is received.
  unsigned int huge = 65537;
  EXPECT_EQ(ThrownText([&] { bound.ReceiveTimeout(10, from, buf, huge); }),
            "[receive_timeout] with [buffer=ab] [len=65537] Data length higher then max buffer "
            "length (65536)");
  EXPECT_EQ(ThrownText([&] { bound.Receive(from, buf, huge); }),
            "[receive] with [buffer=ab] [len=65537] Data length higher then max buffer length "
            "(65536)");
  UDP noSocket;
  EXPECT_EQ(ThrownText([&] { noSocket.GetLocalAddress(); }), "[get_address] getsockname() error");
}

TEST(ZellUdp, TimeOutReturnsZeroAndLeavesOutputsAlone) {
  UDP s = BoundUdp();
  ZellComponent::ScopedClose<UDP> guard(s);
  // Address, buffer and length start with recognisable values, so a write to any of them on
  // time-out would show below.
  Address from(std::string("1.2.3.4"), 5);
  char buf[4] = {'x', 'x', 'x', 'x'};
  unsigned int len = sizeof buf;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.ReceiveTimeout(30, from, buf, len), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound is strict, since returning early would be an error. The upper one is wide, so
  // a loaded machine does not fail the test.
  EXPECT_GE(waited, Ms(30));
  EXPECT_LT(waited, Ms(3000));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(Printed(from), "1.2.3.4:5");
  EXPECT_EQ(s.ReceiveTimeout(0, from, buf, len), 0);  // 0 polls once
}

TEST(ZellUdp, AnEmptyDatagramShowsAsZeroLength) {
  UDP rx = BoundUdp();
  ZellComponent::ScopedClose<UDP> g1(rx);
  UDP tx;
  ZellComponent::ScopedClose<UDP> g2(tx);
  // The pointer form sends exactly the given length. The string form would add its closing zero
  // and send one byte, so it cannot produce an empty datagram.
  tx.Send(rx.GetLocalAddress(), "", 0);
  Address from;
  char buf[4];
  unsigned int len = sizeof buf;
  EXPECT_EQ(rx.ReceiveTimeout(1000, from, buf, len), 0);
  EXPECT_EQ(len, 0u);  // unlike a time-out, the length was written
}

// Signals without SA_RESTART interrupt the wait; it resumes for the time left.
TEST(ZellUdp, InterruptedWaitsGoOnForTheRemainingTime) {
  struct sigaction sa {};
  // The handler does nothing but has to exist: the default action of SIGUSR1 ends the process.
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  UDP s = BoundUdp();
  ZellComponent::ScopedClose<UDP> guard(s);
  // Taken here, in the thread that will wait. Inside the lambda pthread_self would name the
  // pestering thread, and the wait would never be interrupted.
  const pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  // A signal every 10 ms interrupts a 300 ms wait some thirty times. A wait that began its full
  // time anew after each one would not end while this thread runs.
  std::thread pester([&] {
    while (!done) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(Ms(10));
    }
  });
  Address from;
  char buf[4];
  unsigned int len = sizeof buf;
  const auto t0 = std::chrono::steady_clock::now();
  // Starts at a value that is not the time-out result, so the check for 0 below only passes if the
  // call really returned.
  int r = -1;
  EXPECT_NO_THROW(r = s.ReceiveTimeout(300, from, buf, len));
  const auto waited = std::chrono::steady_clock::now() - t0;
  AsyncCtrl set;
  set.Append(s);
  int which = 0;
  EXPECT_NO_THROW(set.ReceiveTimeout(100, from, buf, len, &which));
  // The order matters: the thread is stopped and joined before the old action is put back.
  // Otherwise a late SIGUSR1 could meet the default action and end the test program.
  done = true;
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_GE(waited, Ms(300));
}

// ---------------------------------------------------------------- AsyncCtrl

TEST(ZellAsyncCtrl, TakesTheFirstReadySocketInListOrder) {
  UDP a = BoundUdp(), b = BoundUdp();
  ZellComponent::ScopedClose<UDP> ga(a), gb(b);
  UDP tx;
  ZellComponent::ScopedClose<UDP> gt(tx);
  AsyncCtrl set;
  set.Append(b);  // b first, though a gets its datagram first
  set.Append(a);
  tx.Send(a.GetLocalAddress(), std::string("to-a"));
  tx.Send(b.GetLocalAddress(), std::string("to-b"));
  std::this_thread::sleep_for(Ms(50));  // both are waiting now

  Address from;
  char buf[16];
  unsigned int len = sizeof buf;
  int which = -1;
  // Four letters and the zero make 5 bytes. The last argument receives the descriptor of the
  // socket that was read, not its position in the set.
  ASSERT_EQ(set.ReceiveTimeout(1000, from, buf, len, &which), 5);
  EXPECT_STREQ(buf, "to-b");
  EXPECT_EQ(which, b.GetSocketId());
  // The previous receive left 5 here, the count it delivered. The full room has to be set again
  // before each call, or the next one would work with a shrunken buffer.
  len = sizeof buf;
  ASSERT_EQ(set.ReceiveTimeout(1000, from, buf, len, &which), 5);
  EXPECT_STREQ(buf, "to-a");
  EXPECT_EQ(which, a.GetSocketId());
  len = sizeof buf;
  // Both datagrams are consumed, so this call times out. It also shows that the caller may pass
  // null when it does not care which socket was read.
  EXPECT_EQ(set.ReceiveTimeout(20, from, buf, len, nullptr), 0);
}

TEST(ZellAsyncCtrl, EmptySetSleepsAndRefusesUnusableSockets) {
  AsyncCtrl set;
  Address from;
  char buf[4];
  unsigned int len = sizeof buf;
  const auto t0 = std::chrono::steady_clock::now();
  // With nothing to watch the call still waits out its time and returns 0, so a loop around an
  // empty set does not spin.
  EXPECT_EQ(set.ReceiveTimeout(40, from, buf, len, nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(40));

  UDP closed;
  // Append applies the same conditions as a receive and words them the same way, so an unusable
  // socket is refused when it is added and not at the first wait.
  EXPECT_EQ(ThrownText([&] { set.Append(closed); }), "[receive_timeout] Not open");
  UDP unbound;
  ZellComponent::ScopedClose<UDP> guard(unbound);
  unbound.Open();
  EXPECT_EQ(ThrownText([&] { set.Append(unbound); }),
            "[receive_timeout] Make the socket listening before receiving");
  unsigned int huge = 70000;
  // The length check comes first, so the null buffer is never written to; the message shows it as
  // an empty text.
  EXPECT_EQ(ThrownText([&] { set.ReceiveTimeout(1, from, nullptr, huge, nullptr); }),
            "[receive_timeout] with [buffer=] [len=70000] Data length higher then max buffer "
            "length (65536)");
}

// select() breaks at descriptor 1024; the component must not.
TEST(ZellSockets, WorkAboveDescriptor1100) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit saved = lim;
  if (lim.rlim_cur < 1400) {
    // The soft limit may be raised up to the hard one without privileges. With a hard limit of
    // 1024 this gives 1024, and the test is skipped below, as 1100 fillers would not fit.
    lim.rlim_cur = lim.rlim_max < 1400 ? lim.rlim_max : 1400;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  if (lim.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> filler;
  // open returns the lowest free descriptor, so these use up the low numbers. With 0, 1 and 2
  // already taken, the last one is at least 1102. A failed open would put -1 at the end and trip
  // the check below.
  for (int i = 0; i < 1100; ++i) filler.push_back(::open("/dev/null", O_RDONLY));
  ASSERT_GT(filler.back(), 1100);

  // Opened only after the fillers, which is what pushes their descriptors above 1100.
  UDP a = BoundUdp(), b = BoundUdp();
  ZellComponent::ScopedClose<UDP> ga(a), gb(b);
  EXPECT_GT(a.GetSocketId(), 1100);
  Address from;
  char buf[16];
  unsigned int len = sizeof buf;
  EXPECT_EQ(a.ReceiveTimeout(20, from, buf, len), 0);
  b.Send(a.GetLocalAddress(), std::string("high"));
  ASSERT_EQ(a.ReceiveTimeout(1000, from, buf, len), 5);
  EXPECT_STREQ(buf, "high");
  AsyncCtrl set;
  set.Append(a);
  set.Append(b);
  a.Send(b.GetLocalAddress(), std::string("high2"));
  int which = 0;
  len = sizeof buf;
  // "high2" and its zero make 6 bytes. Both the single-socket wait above and the set's wait have
  // now handled a high descriptor.
  ASSERT_EQ(set.ReceiveTimeout(1000, from, buf, len, &which), 6);
  EXPECT_EQ(which, b.GetSocketId());

  for (int fd : filler) ::close(fd);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &saved);
}

// ---------------------------------------------------------------- TCP

struct TcpPair {
  TCP server, client, accepted;
  // Works on a single thread: once the server listens, the system completes the client's
  // connection by itself and queues it, so ConnectTo returns before AcceptClient is called. The
  // server binds to port 0 first and then listens on the port it was given, because listening on
  // any other port than the bound one is refused.
  TcpPair() {
    server.SetReuseaddr(true);
    server.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0);
    server.ListenOnPort(server.GetAddressPort(), 4);
    client.ConnectTo(Address(std::string(tavo_test::kHostIp), server.GetAddressPort()));
    accepted = server.AcceptClient();
  }
  ~TcpPair() {
    accepted.Close();
    client.Close();
    server.Close();
  }
};

TEST(ZellTcp, ConnectSendReceiveAndPeerClose) {
  TcpPair p;
  // ConnectTo sets this flag without a bind call. Sending and receiving test it, and refuse with
  // "Socket not binded" while it is unset.
  EXPECT_TRUE(p.client.IsBinded());
  EXPECT_TRUE(p.accepted.IsOpened());
  EXPECT_EQ(p.accepted.GetAddressPort(), p.client.GetAddressPort());  // the peer's address
  // TCP sends exactly the bytes given and adds no zero. The text comparison below works because
  // the receive buffer was cleared beforehand.
  EXPECT_EQ(p.client.Send("ping", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(p.accepted.ReceiveTimeout(1000, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  // 0 means that nothing came in time, while a connection closed by the peer gives -2, as shown
  // further down. Callers have to tell the two apart.
  EXPECT_EQ(p.accepted.ReceiveTimeout(20, buf, sizeof buf), 0);
  EXPECT_EQ(p.accepted.SendTimeout(1000, "pong", 4), 4);
  EXPECT_EQ(p.client.Receive(buf, sizeof buf), 4);

  p.client.Close();
  EXPECT_EQ(p.accepted.Receive(buf, sizeof buf), -2);
  EXPECT_EQ(p.accepted.ReceiveTimeout(100, buf, sizeof buf), -2);
  // Writing to a closed connection fails with a text, never SIGPIPE.
  std::string text;
  // The first write after the peer closed usually still succeeds, since the system only learns
  // from the peer's answer that the connection is gone. Hence several tries with a short pause, up
  // to the first one that throws.
  for (int i = 0; i < 20 && text.empty(); ++i) {
    try {
      p.accepted.Send("x", 1);
    } catch (const SocketException& e) {
      text = e.what();
    }
    std::this_thread::sleep_for(Ms(5));
  }
  EXPECT_EQ(text, "[send] Cannot send");
}

TEST(ZellTcp, RefusalTexts) {
  // Neither bound nor connected, so the first four calls are refused before they reach the system.
  // The connect does reach it and fails because nothing listens at that address.
  TCP t;
  char buf[4];
  const struct {
    std::function<void()> call;
    const char* text;
  } rows[] = {
      {[&] { t.Send("a", 1); }, "[send] Socket not binded"},
      {[&] { t.Receive(buf, 4); }, "[receive] Socket not binded"},
      {[&] { t.SendTimeout(1, "a", 1); }, "[send_timeout] Socket not binded"},
      {[&] { t.ReceiveTimeout(1, buf, 4); }, "[receive_timeout] Socket not binded"},
      {[&] { t.ConnectTo(Address(std::string(tavo_test::kCameraIp), 1)); },
       "[connect_to] with [address=127.0.0.3:1] Cannot connect to the specified address"},
  };
  for (const auto& r : rows) EXPECT_EQ(ThrownText(r.call), r.text);
  t.Close();

  TcpPair p;
  // The buffer holds 4 bytes, so this too relies on the length being refused before any byte is
  // read.
  EXPECT_EQ(ThrownText([&] { p.client.Send(buf, 65537); }),
            "[send] [len=65537] Data length higher then max buffer len (65536)");
  EXPECT_EQ(ThrownText([&] { p.client.ReceiveTimeout(1, buf, 70000); }),
            "[receive_timeout] [len=70000] Data length higher then max buffer len (65536)");
  EXPECT_EQ(ThrownText([&] { p.server.ListenOnPort(p.server.GetAddressPort() + 1, 1); }),
            "[listen_on_port] Socket listen to a port different from binded");
  EXPECT_NO_THROW(p.server.ListenOnPort(p.server.GetAddressPort(), 8));  // same port: no rebind
}

TEST(ZellTcp, ClientListStopsAt1024) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit saved = lim;
  if (lim.rlim_cur < 2300) {
    // Every connection takes two descriptors in this process, one per end: 2 x 1024 = 2048, plus
    // the listening socket, the extra client and whatever the test program has open.
    lim.rlim_cur = lim.rlim_max < 2300 ? lim.rlim_max : 2300;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  if (lim.rlim_cur < 2300) GTEST_SKIP() << "descriptor limit too low";

  TCP server;
  server.BindOnIpAndPort(std::string(tavo_test::kHostIp), 0);
  server.ListenOnPort(server.GetAddressPort(), 2048);
  const Address to(std::string(tavo_test::kHostIp), server.GetAddressPort());
  // One more than the list takes; the last is kept for the connection that must be refused.
  std::vector<TCP> clients(TCP::kMaxClients + 1);
  for (size_t i = 0; i < TCP::kMaxClients; ++i) {
    clients[i].ConnectTo(to);
    // Goes out of scope in each round, but its descriptor stays open in the server's list, and
    // that is what fills the list.
    TCP in;
    ASSERT_GE(server.AcceptClient(in), 0) << i;
  }
  EXPECT_EQ(server.ClientCount(), TCP::kMaxClients);
  clients.back().ConnectTo(to);  // pending, and left pending
  TCP extra;
  // A full list is reported as -1, not by an exception, and the socket passed in stays unopened.
  EXPECT_EQ(server.AcceptClient(extra), -1);
  EXPECT_FALSE(extra.IsOpened());
  server.Close();  // closes every listed client descriptor too
  EXPECT_EQ(server.ClientCount(), 0u);
  char buf[1];
  // The first client sees its peer gone, which shows that closing the server really closed the
  // accepted end and did not merely empty the list.
  EXPECT_EQ(clients[0].ReceiveTimeout(1000, buf, 1), -2);
  for (auto& c : clients) c.Close();
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
