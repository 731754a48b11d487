// A command line run through the shell: its standard output and error
// together, and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = WEXITSTATUS(pclose(p));
  return out;
}
