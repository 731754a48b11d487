// What identifies one version of a file that is only ever replaced whole
// (written under another name and renamed into place): readers keep what
// they parsed while the stamp is unchanged, writers move the time forward.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include <string>

namespace kolv {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

inline FileStamp StampOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// Sets the modification time of the open replacement fd to now, or just after
// the time of the file it replaces when that is not earlier, so that every
// rewrite reads as changed, also two of one size within the clock's tick.
inline void StampAfter(int fd, const std::string& replaced) {
  struct stat old;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (stat(replaced.c_str(), &old) == 0 &&
      (now.tv_sec < old.st_mtim.tv_sec || (now.tv_sec == old.st_mtim.tv_sec && now.tv_nsec <= old.st_mtim.tv_nsec))) {
    now = old.st_mtim;
    if (++now.tv_nsec >= 1000000000) now.tv_sec++, now.tv_nsec = 0;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  futimens(fd, times);
}

}  // namespace kolv

#include <cstdint>

namespace kolv {

// Counters shared by every process of one root (a small file mapped
// read/write), one per slot of files. A writer of a file that readers keep
// parsed bumps its slot before it starts and again after its rename or
// unlink; a reader that loaded the slot before it checked the file's stamp
// may trust that check for as long as the slot reads the same, with no
// further stat. False when the counters cannot be mapped: then the stamp
// alone decides.
bool GenerationOf(const std::string& file, uint64_t* value);
void BumpGeneration(const std::string& file);

struct Generation {
  bool counted = false;
  uint64_t value = 0;
  static Generation Of(const std::string& file) {
    Generation g;
    g.counted = GenerationOf(file, &g.value);
    return g;
  }
};

// A stamp check that held, with the counter read before it. It is trusted
// while the counter is the same, and for a second at most, so that a writer
// that died between its rename and its last bump is seen soon all the same.
struct Checked {
  static constexpr int64_t kTrustNs = 1000000000;
  bool counted = false;
  uint64_t value = 0;
  int64_t atNs = 0;
  Checked() = default;
  explicit Checked(const Generation& g) : counted(g.counted), value(g.value), atNs(NowNs()) {}
  bool Holds(const Generation& g) const {
    return counted && g.counted && g.value == value && NowNs() - atNs < kTrustNs;
  }
  static int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }
};

}  // namespace kolv
