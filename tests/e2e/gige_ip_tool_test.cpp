// TEST_LABELS: e2e gige
// TEST_TIMEOUT: 240
// TEST_NETNS
// gige_ip_tool run as its own process beside two simulated GigE cameras in
// the private namespace: its scan lines, a new address set and seen by the
// next scan, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "E2eCamera.h"
#include "E2eTool.h"
#include "PacketCapture.h"
#include "sim/gige/SimWire.h"

namespace {

using tavo_e2e::SimulatedCamera;

using tavo_e2e::ToolRun;

// The arguments travel as one string in which single quotes hold a word together; the 'gw; reboot'
// row below relies on that.
ToolRun Tool(const std::string& args) { return tavo_e2e::RunTool("gige_ip_tool", args); }

// Every %1 stands for the path of the program, which Usage() fills in.
const char kUsage[] =
    "usage:\n"
    "%1 scan\n"
    "%1 setip camera_sn ip netmask gateway\n";

std::string Usage() {
  std::string u = kUsage;
  const std::string prog = std::string(TAVO_BINARY_DIR) + "/gige_ip_tool";
  // Each pass searches from the start again, so the loop ends only as long as the path itself
  // holds no "%1".
  for (size_t at; (at = u.find("%1")) != std::string::npos;) u.replace(at, 2, prog);
  return u;
}

// One camera's block of the scan, from what the simulated camera reports.
std::string Block(const gigesim::SimCamera& sim, const std::string& ip) {
  // Serial, mask and gateway are read when Block is called, so it has to run while the camera
  // still has the settings that the scan saw. The address comes from the caller and is thus
  // checked against a literal, not against the simulator.
  const gigesim::Identity id = sim.CurrentIdentity();
  return "camera status: closed\ncamera product series " + id.series + "\ncamera product name " +
         id.model + "\nlink port type GigE 1000M Full\ncamera sn " + id.serial + "\nip " + ip +
         "\nnetmask " + id.mask + "\ngateway ip " + id.gateway + "\n";
}

class GigeIpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [serial, ip] : {std::pair<const char*, const char*>{"IPT00003", "127.0.0.3"},
                                     {"IPT00004", "127.0.0.4"}}) {
      cams.push_back(std::make_unique<SimulatedCamera>(serial, ip));
      std::string why;
      // A camera that does not start ends SetUp here, and gtest then skips the test body, so the
      // tests can index cams without checking its size.
      ASSERT_TRUE(cams.back()->Start(&why)) << why;
    }
  }
  // Adds up both cameras, so a command that reached the wrong one counts as well.
  size_t ForceIps() const {
    size_t n = 0;
    for (const auto& c : cams) n += c->sim().CountOf(gigesim::kCmdForceIp);
    return n;
  }
  std::vector<std::unique_ptr<SimulatedCamera>> cams;
};

TEST_F(GigeIpTool, ScanListsEveryCameraInIndexOrder) {
  const ToolRun r = Tool("scan");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string a = Block(cams[0]->sim(), "127.0.0.3"), b = Block(cams[1]->sim(), "127.0.0.4");
  // The enumeration order is the library's; both blocks, whole.
  EXPECT_TRUE(r.out == a + b || r.out == b + a) << r.out;
}

TEST_F(GigeIpTool, SetipChangesTheAddressTheNextScanShows) {
  const std::string tshark = tavo_test::Which("tshark"), dumpcap = tavo_test::Which("dumpcap");
  std::unique_ptr<tavo_test::LoopbackCapture> capture;
  // Without tshark and dumpcap only the look at the datagram is left out; the rest of the test
  // still runs.
  if (!tshark.empty() && !dumpcap.empty()) {
    capture = std::make_unique<tavo_test::LoopbackCapture>(::testing::TempDir(), "gige_ip_tool");
    // The capture has to be running before the tool starts, or the one datagram it sends could be
    // missed.
    ASSERT_TRUE(capture->Start(dumpcap));
  }
  const ToolRun set = Tool("setip IPT00004 127.0.0.44 255.255.0.0 127.0.0.1");
  ASSERT_EQ(set.status, 0) << set.out;
  if (capture) {
    // The FORCEIP datagram as a dissector that is not ours reads it.
    const std::string forceIp = " -d udp.port==13956,gvcp -Y gvcp.cmd.command==0x0004";
    // The tool may exit before the capture has written the packet out, so Stop() waits until one
    // shows up in the file.
    ASSERT_TRUE(capture->WaitForPackets(tshark, forceIp, 1));
    capture->Stop();
    // The port is not the standard GVCP one, so -d tells tshark how to decode it. One row means
    // that exactly one FORCEIP was sent.
    const auto rows = tavo_test::CommandLines(
        tshark + " -r " + capture->File() + forceIp +
        " -T fields -E separator=' ' -e gvcp.cmd.forceip.ip -e gvcp.cmd.forceip.subnetmask"
        " -e gvcp.cmd.forceip.defaultgateway -e _ws.malformed 2>/dev/null");
    ASSERT_EQ(rows.size(), 1u);
    // The trailing space is the separator before _ws.malformed, which is empty when the dissector
    // finds nothing wrong with the packet.
    EXPECT_EQ(rows[0], "127.0.0.44 255.255.0.0 127.0.0.1 ");
    if (!HasFailure()) std::remove(capture->File().c_str());
  }
  // The seven lines first, the current values from before the change.
  const std::vector<std::string> labels = {"local netcard interface name ", "local ip ",
                                           "local netmask 255.0.0.0\n", "local gateway 0.0.0.0\n",
                                           "current ip 127.0.0.4\n",
                                           "current netmask 255.0.0.0\n", "current gateway 0.0.0.0\n"};
  size_t at = 0;
  // Each search starts where the previous label ended, so the labels must appear in this order.
  // The first two stop before their value, which is left open; the others include value and
  // newline.
  for (const std::string& l : labels) {
    const size_t found = set.out.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << " in\n" << set.out;
    // A label must begin a line; the same words further along a line do not count.
    EXPECT_TRUE(found == 0 || set.out[found - 1] == '\n') << l;
    at = found + l.size();
  }
  // The FORCEIP datagram is broadcast: the camera named takes it, the other
  // keeps its address.
  EXPECT_EQ(cams[1]->sim().CountOf(gigesim::kCmdForceIp), 1u);
  EXPECT_EQ(cams[1]->sim().CurrentIdentity().ip, "127.0.0.44");
  EXPECT_EQ(cams[0]->sim().CurrentIdentity().ip, "127.0.0.3");
  const ToolRun scan = Tool("scan");
  EXPECT_EQ(scan.status, 0);
  EXPECT_NE(scan.out.find("camera sn IPT00004\nip 127.0.0.44\nnetmask 255.255.0.0\ngateway ip 127.0.0.1\n"),
            std::string::npos)
      << scan.out;
}

TEST_F(GigeIpTool, RefusalsSendNothing) {
  // The first three rows have no command, an unknown one and a missing argument, and get the usage
  // alone. The other four spoil the address, the mask or the gateway, and the message must quote
  // the bad word before the usage.
  const struct {
    const char* args;
    const char* says;
  } rows[] = {
      {"", ""},
      {"list", ""},
      {"setip IPT00004 127.0.0.44 255.0.0.0", ""},
      {"setip IPT00004 300.0.0.44 255.0.0.0 0.0.0.0", "not an IPv4 address: 300.0.0.44\n"},
      {"setip IPT00004 127.0.0.44 255.0.0 0.0.0.0", "not an IPv4 address: 255.0.0\n"},
      {"setip IPT00004 127.0.0.44 255.0.0.0 0.0.0.0.0000000000", "not an IPv4 address: 0.0.0.0.0000000000\n"},
      {"setip IPT00004 127.0.0.44 255.0.0.0 'gw; reboot'", "not an IPv4 address: gw; reboot\n"},
  };
  for (const auto& row : rows) {
    const ToolRun r = Tool(row.args);
    // Only the low eight bits of an exit value reach the parent, so -1 would be seen as 255.
    EXPECT_EQ(r.status, 255) << row.args;
    EXPECT_EQ(r.out, row.says + Usage()) << row.args;
  }
  // These addresses are well formed, so the run gets past the checks above and fails on the serial
  // number, without the usage text.
  const ToolRun unknown = Tool("setip NOSUCHSN 127.0.0.44 255.0.0.0 0.0.0.0");
  EXPECT_EQ(unknown.status, 255);
  EXPECT_EQ(unknown.out, "get gige network information failed\n");
  // The cameras are new for this test, so the zero covers every run above.
  EXPECT_EQ(ForceIps(), 0u);
}

}  // namespace
