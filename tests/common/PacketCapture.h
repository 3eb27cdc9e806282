// A packet capture of the test namespace's loopback, for checking what went
// on the wire with a real dissector (dumpcap to record, tshark to read).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavo_test {

// A display filter for packets with expert notes, leaving out those whose
// only note is the UDP dissector's "Possible traceroute": it is given to any
// datagram sent to a port in 33434-33625, which the kernel may have chosen.
inline constexpr const char* kExpertNotes =
    "_ws.expert && !(udp.possible_traceroute && count(_ws.expert.message) == 1)";

// The full path of a system tool, or empty when it is not installed.
std::string Which(const char* tool);

// The output lines of a shell command, without their line ends.
std::vector<std::string> CommandLines(const std::string& command);

// Records UDP on lo into dir/name.<pid>.pcap (unique per process: several
// builds may run at once). Stopped at the latest when destroyed; the file
// stays for reading.
class LoopbackCapture {
 public:
  LoopbackCapture(const std::string& dir, const std::string& name);
  ~LoopbackCapture();
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;

  // Starts dumpcap and returns once it records; false when it cannot start
  // or has not begun its file within half a minute.
  bool Start(const std::string& dumpcap);
  // True once `tshark -r <file> <args>` lists at least `n` packets, false
  // after `limit`. dumpcap drops what it has not yet read when it stops, and
  // on a loaded machine it may read late: wait for what was sent first.
  bool WaitForPackets(const std::string& tshark, const std::string& args, size_t n,
                      std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // Lets the last packets land, then ends the capture.
  void Stop();
  const std::string& File() const { return m_file; }

 private:
  std::string m_file;
  pid_t m_pid = -1;
};

}  // namespace tavo_test
