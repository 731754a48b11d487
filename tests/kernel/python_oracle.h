// Runs a Python script (standard library only) as an outside oracle and
// answers its standard output. The python3 first on PATH is used, else
// Debian's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kerneltest {

inline std::string RunPython(const std::string& script, const std::string& args = "") {
  char path[] = "/tmp/kolv_oracle_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path) << script;
  std::string command = "{ command -v python3 >/dev/null && py=python3 || py=/usr/bin/python3; }; \"$py\" ";
  command += path;
  command += " " + args;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << "python oracle failed";
  }
  std::remove(path);
  return out;
}

}  // namespace kerneltest
