// Loopback addresses for the tests' printers. Tests of several builds, or of
// one build run twice, may run on one machine at once, each binding its
// printers' ports; a test process therefore claims a block 127.NET.B.* of
// its own with a lock file that it holds until it ends, so that no other
// test process is given the same block, and says on stderr which it took.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace testnet {

// The block's third number for NET: the first free one from this process's
// id on (1-250).
inline int ClaimedBlock(int net) {
  static std::mutex lock;
  static std::map<int, int> claimed;  // net -> block; the lock files stay open
  std::lock_guard<std::mutex> guard(lock);
  auto it = claimed.find(net);
  if (it != claimed.end()) return it->second;
  const int first = getpid() % 250;
  for (int i = 0; i < 250; ++i) {
    const int block = (first + i) % 250 + 1;
    const std::string path = "/tmp/kolv-loopback-127." + std::to_string(net) + "." + std::to_string(block) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::fprintf(stderr, "test addresses: 127.%d.%d.* (pid %d)\n", net, block, static_cast<int>(getpid()));
      claimed[net] = block;
      return block;
    }
    close(fd);
  }
  // Every block taken: share this process's own, as before the claims.
  claimed[net] = first + 1;
  return first + 1;
}

inline std::string Address(int net, int host) {
  return "127." + std::to_string(net) + "." + std::to_string(ClaimedBlock(net)) + "." + std::to_string(host);
}

}  // namespace testnet
