// A root per test, job data, and a job run through a port monitor's table.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kclock.h"
#include "kroot.h"
#include "portmon.h"
#include "winerror.h"

namespace fixture {

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
  }
  void TearDown() override {
    kolv::ClockSetReal();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

inline std::vector<uint8_t> JobBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

// The port of a monitor table, opened and closed with the object.
class OpenPort {
 public:
  explicit OpenPort(const char16_t* name) : name_(name) {
    table_ = KolvPortMonitorFor(name);
    if (table_) {
      opened_ = table_->Monitor.pfnOpenPort(const_cast<LPWSTR>(name), &handle_);
    }
  }
  ~OpenPort() {
    if (opened_) {
      table_->Monitor.pfnClosePort(handle_);
    }
  }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  bool ok() const { return opened_; }
  const MONITOR& m() const { return table_->Monitor; }
  HANDLE h() const { return handle_; }

  BOOL StartDoc() { return m().pfnStartDocPort(handle_, const_cast<LPWSTR>(u"Receipt"), 1, 1, nullptr); }
  BOOL EndDoc() { return m().pfnEndDocPort(handle_); }
  BOOL SetTimeouts(COMMTIMEOUTS t) { return m().pfnSetPortTimeOuts(handle_, &t, 0); }
  // Writes the whole job in calls of at most `chunk` bytes, as a despooler does.
  bool WriteAll(const std::vector<uint8_t>& job, size_t chunk = 65536) {
    size_t done = 0;
    while (done < job.size()) {
      DWORD n = static_cast<DWORD>(std::min(chunk, job.size() - done));
      DWORD written = 0;
      if (!m().pfnWritePort(handle_, const_cast<uint8_t*>(job.data()) + done, n, &written) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }
  std::vector<uint8_t> Read(DWORD size, BOOL* result = nullptr) {
    std::vector<uint8_t> buffer(size);
    DWORD read = 0;
    BOOL r = m().pfnReadPort(handle_, buffer.data(), size, &read);
    if (result) {
      *result = r;
    }
    buffer.resize(read);
    return buffer;
  }
  bool RunJob(const std::vector<uint8_t>& job, size_t chunk = 65536) {
    return StartDoc() && WriteAll(job, chunk) && EndDoc();
  }

 private:
  const char16_t* name_;
  LPMONITOREX table_ = nullptr;
  HANDLE handle_ = nullptr;
  BOOL opened_ = FALSE;
};

}  // namespace fixture
