// Folders under the build tree where tests keep pictures for a person to
// look at. Two test runs may share one build folder (or one run starts a
// test twice at once), so a test process takes a slot of its own under the
// folder ("BASE/run-N", held by a lock file until the process ends; slots are
// used again by later runs, so old pictures do not pile up) and says on
// stderr where its pictures go.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace testout {

// BASE/run-N/NAME under the build folder, emptied (a fresh folder for each
// call; NAME empty: the slot itself, not emptied).
inline std::filesystem::path KeptFolder(const std::string& base, const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::filesystem::path> slots;  // base -> slot; the lock files stay open
  std::filesystem::path slot;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = slots.find(base);
    if (it == slots.end()) {
      const std::filesystem::path root = std::filesystem::path(KOLV_BINARY_DIR) / base;
      std::filesystem::create_directories(root);
      for (int n = 1;; ++n) {
        const std::filesystem::path lockPath = root / ("run-" + std::to_string(n) + ".lock");
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
          // No lock to be had: a folder of this process's own.
          slot = root / ("pid-" + std::to_string(::getpid()));
          break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          slot = root / ("run-" + std::to_string(n));
          break;
        }
        ::close(fd);
      }
      std::filesystem::create_directories(slot);
      std::fprintf(stderr, "pictures kept in %s (pid %d)\n", slot.c_str(), static_cast<int>(::getpid()));
      it = slots.emplace(base, slot).first;
    }
    slot = it->second;
  }
  if (name.empty()) return slot;
  const std::filesystem::path dir = slot / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace testout
