// Runs one of the SDK's command-line tools from the build tree and keeps
// what it printed and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tavo_e2e {

struct ToolRun {
  int status = -1;  // the exit status as the shell sees it
  std::string out;
};

inline std::string ToolPath(const char* tool) { return std::string(TAVO_BINARY_DIR) + "/" + tool; }

// Standard error joins standard output, so any diagnostic shows in the
// comparison.
inline ToolRun RunTool(const char* tool, const std::string& args) {
  const std::string cmd = ToolPath(tool) + " " + args + " 2>&1";
  ToolRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

}  // namespace tavo_e2e
