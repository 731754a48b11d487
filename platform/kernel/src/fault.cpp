#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kfault.h"

namespace kolv {
namespace {

struct Site {
  int64_t passes = 0;  // checks still to succeed before failing
  int64_t fails = 0;   // failures still to give; -1 forever
  int64_t checks = 0;
};

struct Faults {
  std::mutex lock;
  std::map<std::string, Site, std::less<>> sites;
  std::atomic<bool> armed{false};  // keeps unarmed checks off the lock
};

Faults& State() {
  static Faults* faults = new Faults;  // lives until exit, after every user
  return *faults;
}

void UpdateArmed(Faults& f) { f.armed.store(!f.sites.empty(), std::memory_order_release); }

}  // namespace

void FaultArm(std::string_view site, int64_t passes, int64_t count) {
  auto& f = State();
  std::lock_guard<std::mutex> guard(f.lock);
  Site& s = f.sites[std::string(site)];
  s.passes = passes < 0 ? 0 : passes;
  s.fails = count < 0 ? -1 : count;
  s.checks = 0;
  UpdateArmed(f);
}

void FaultClear(std::string_view site) {
  auto& f = State();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.sites.find(site);
  if (it != f.sites.end()) {
    f.sites.erase(it);
  }
  UpdateArmed(f);
}

void FaultClearAll() {
  auto& f = State();
  std::lock_guard<std::mutex> guard(f.lock);
  f.sites.clear();
  UpdateArmed(f);
}

bool FaultCheck(std::string_view site) {
  auto& f = State();
  if (!f.armed.load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.sites.find(site);
  if (it == f.sites.end()) {
    return false;
  }
  Site& s = it->second;
  ++s.checks;
  if (s.passes > 0) {
    --s.passes;
    return false;
  }
  if (s.fails == 0) {
    return false;
  }
  if (s.fails > 0) {
    --s.fails;
  }
  return true;
}

int64_t FaultChecks(std::string_view site) {
  auto& f = State();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.sites.find(site);
  return it == f.sites.end() ? 0 : it->second.checks;
}

FaultScope::FaultScope(std::string_view site, int64_t passes, int64_t count) : site_(site) {
  FaultArm(site_, passes, count);
}

FaultScope::~FaultScope() { FaultClear(site_); }

}  // namespace kolv
