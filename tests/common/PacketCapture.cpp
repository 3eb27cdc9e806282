/*
 * Runs dumpcap as a child process and judges its progress by polling the capture file. Start
 * spawns it, WaitForPackets counts the lines tshark prints for the file so far, and Stop
 * interrupts and reaps it. m_pid ties them together: -1 means no child, so a repeated Stop,
 * including the destructor's, does nothing.
 */
#include "PacketCapture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace tavo_test {

std::string Which(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
    const std::string p = std::string(dir) + tool;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

std::vector<std::string> CommandLines(const std::string& command) {
  std::vector<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

LoopbackCapture::LoopbackCapture(const std::string& dir, const std::string& name)
    : m_file(dir + "/" + name + "." + std::to_string(getpid()) + ".pcap") {
  // A leftover file of the same name would pass the size test in Start before dumpcap had written
  // anything.
  std::remove(m_file.c_str());
}

LoopbackCapture::~LoopbackCapture() { Stop(); }

bool LoopbackCapture::Start(const std::string& dumpcap) {
  using namespace std::chrono_literals;
  std::vector<std::string> args = {dumpcap, "-q", "-i", "lo", "-P", "-f", "udp", "-w", m_file};
  std::vector<char*> argv;
  // These pointers refer into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&m_pid, dumpcap.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    m_pid = -1;
    return false;
  }
  // The capture runs once the file has its header; a loaded machine may take
  // long to start dumpcap.
  struct stat st {};
  const auto end = std::chrono::steady_clock::now() + 30s;
  // A pcap file header is 24 bytes long, so an empty or partly written file does not count.
  while (!(stat(m_file.c_str(), &st) == 0 && st.st_size >= 24)) {
    // m_pid stays set on a timeout, so Stop or the destructor still ends the child.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  return true;
}

bool LoopbackCapture::WaitForPackets(const std::string& tshark, const std::string& args, size_t n,
                                     std::chrono::seconds limit) const {
  using namespace std::chrono_literals;
  const std::string command = tshark + " -r " + m_file + " " + args + " 2>/dev/null";
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looking before checking the clock gives even a zero limit one full read of the file.
    if (CommandLines(command).size() >= n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

void LoopbackCapture::Stop() {
  if (m_pid < 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGINT lets dumpcap close its file in order; waiting for its exit means the file is complete
  // when Stop returns.
  kill(m_pid, SIGINT);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

}  // namespace tavo_test
