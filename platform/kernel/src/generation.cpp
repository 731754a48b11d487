// The root's shared write counters (see kfilestamp.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kfilestamp.h"
#include "kroot.h"

namespace kolv {
namespace {

constexpr size_t kSlots = 512;
constexpr size_t kBytes = kSlots * sizeof(uint64_t);
// A root whose counters could not be mapped is tried again after this long.
constexpr int64_t kRetryNs = 1000000000;

struct Counters {
  uint64_t* slots = nullptr;  // mapped shared; never unmapped
  int64_t failedAt = 0;
  bool failed = false;
};

std::mutex g_mutex;
std::map<std::string, Counters>& Roots() {
  static auto* roots = new std::map<std::string, Counters>;  // outlives exit-time callers
  return *roots;
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

uint64_t* Map(const std::string& root) {
  const std::string path = root + "/kolv-generation";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Made with the creator's umask like every other file of the root: a
  // process that may not write the root's files has nothing to bump, and one
  // that cannot map the counters falls back to the files' stamps.
  // Only ever grown, never cut: two processes growing it at once agree.
  if (ok && st.st_size < static_cast<off_t>(kBytes)) ok = ftruncate(fd, kBytes) == 0;
  void* p = ok ? mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<uint64_t*>(p);
}

uint64_t* Slots(bool writer) {
  const char* root = KolvGetRoot();
  if (root == nullptr || *root == '\0') return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& roots = Roots();
  Counters& c = roots[root];
  if (c.slots != nullptr) return c.slots;
  // A writer always tries: readers elsewhere may be counting on its bump.
  if (!writer && c.failed && NowNs() - c.failedAt < kRetryNs) return nullptr;
  c.slots = Map(root);
  c.failed = c.slots == nullptr;
  if (c.failed) c.failedAt = NowNs();
  return c.slots;
}

// The slot of a file: from its folder's name and its own, so that one file
// has one slot in every process however each spells the root.
size_t SlotOf(const std::string& file) {
  size_t start = file.rfind('/');
  if (start != std::string::npos && start > 0) {
    const size_t parent = file.rfind('/', start - 1);
    start = parent == std::string::npos ? 0 : parent + 1;
  } else {
    start = 0;
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = start; i < file.size(); ++i) {
    h ^= static_cast<unsigned char>(file[i]);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h % kSlots);
}

}  // namespace

bool GenerationOf(const std::string& file, uint64_t* value) {
  uint64_t* slots = Slots(false);
  if (slots == nullptr) return false;
  *value = std::atomic_ref<uint64_t>(slots[SlotOf(file)]).load(std::memory_order_acquire);
  return true;
}

void BumpGeneration(const std::string& file) {
  uint64_t* slots = Slots(true);
  if (slots == nullptr) return;
  std::atomic_ref<uint64_t>(slots[SlotOf(file)]).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kolv
