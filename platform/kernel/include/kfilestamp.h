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
