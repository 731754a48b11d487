// Bytes placed at the very end of a page that is followed by an inaccessible
// page, so that any access past them faults in every build.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace gfxtest {

class GuardPage {
 public:
  GuardPage() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    map_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(map_ + page_, page_, PROT_NONE);
  }
  ~GuardPage() { munmap(map_, 2 * page_); }
  GuardPage(const GuardPage&) = delete;
  GuardPage& operator=(const GuardPage&) = delete;

  std::size_t capacity() const { return page_; }
  // The first inaccessible byte.
  uint8_t* End() { return map_ + page_; }
  uint8_t* Place(const std::vector<uint8_t>& bytes) {
    uint8_t* p = End() - bytes.size();
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }
  uint8_t* Zeroed(std::size_t n) {
    uint8_t* p = End() - n;
    std::memset(p, 0, n);
    return p;
  }

 private:
  std::size_t page_;
  uint8_t* map_;
};

}  // namespace gfxtest
