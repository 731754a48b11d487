// The process clock: stepped and scaled time, waits and Sleep that follow it,
// and the time conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "kclock.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { kolv::ClockSetReal(); }

  // Real-time poll until `count` threads wait with a time-out.
  static void AwaitTimedWaiters(int count) {
    for (int i = 0; i < 10000 && kolv::ClockTimedWaiters() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(kolv::ClockTimedWaiters(), count);
  }
};

ULONGLONG FileTimeValue(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TEST_F(ClockTest, SteppedTimeMovesOnlyWhenStepped) {
  kolv::ClockSetStepped();
  ULONGLONG tick = GetTickCount64();
  FILETIME wall0;
  GetSystemTimeAsFileTime(&wall0);
  LARGE_INTEGER qpc0, frequency;
  QueryPerformanceCounter(&qpc0);
  QueryPerformanceFrequency(&frequency);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetTickCount64(), tick);

  kolv::ClockStep(60000);
  EXPECT_EQ(GetTickCount64(), tick + 60000);
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(tick + 60000));
  FILETIME wall1;
  GetSystemTimeAsFileTime(&wall1);
  EXPECT_EQ(FileTimeValue(wall1) - FileTimeValue(wall0), 600000000u);
  LARGE_INTEGER qpc1;
  QueryPerformanceCounter(&qpc1);
  EXPECT_EQ(qpc1.QuadPart - qpc0.QuadPart, 60 * frequency.QuadPart);
}

TEST_F(ClockTest, StepWakesWaitersWhoseTimeOutHasPassed) {
  kolv::ClockSetStepped();
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiter = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 30000); }, never, 0,
      nullptr);
  HANDLE sleeper = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(60000);
        return 1;
      },
      nullptr, 0, nullptr);
  AwaitTimedWaiters(2);

  kolv::ClockStep(29999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(waiter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  kolv::ClockStep(1);
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(WaitForSingleObject(sleeper, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  kolv::ClockStep(30000);
  EXPECT_EQ(WaitForSingleObject(sleeper, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : {never, waiter, sleeper}) {
    CloseHandle(h);
  }
}

TEST_F(ClockTest, SignalStillEndsAWaitInSteppedTime) {
  kolv::ClockSetStepped();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE waiter = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 30000); }, event, 0,
      nullptr);
  AwaitTimedWaiters(1);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(waiter);
  CloseHandle(event);
}

TEST_F(ClockTest, ScaledTimePassesLongWaitsQuickly) {
  kolv::ClockSetScaled(1000);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto realStart = std::chrono::steady_clock::now();
  ULONGLONG tick = GetTickCount64();
  Sleep(60000);
  EXPECT_GE(GetTickCount64() - tick, 60000u);
  tick = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(never, 30000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount64() - tick, 30000u);
  // 90 s of virtual time; far less real time than that, whatever the load.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
  CloseHandle(never);
}

TEST_F(ClockTest, ModeChangesNeverMoveTheTickCountBack) {
  kolv::ClockSetStepped();
  kolv::ClockStep(1000000);
  ULONGLONG ahead = GetTickCount64();
  kolv::ClockSetReal();
  EXPECT_GE(GetTickCount64(), ahead);
  kolv::ClockSetScaled(50);
  EXPECT_GE(GetTickCount64(), ahead);
  kolv::ClockSetReal();
  kolv::ClockStep(5000);  // ignored unless stepped
  EXPECT_LT(GetTickCount64(), ahead + 5000);
}

TEST_F(ClockTest, SetWallClockAndLocalTime) {
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "XXX-2", 1);  // two hours east of UTC, no daylight saving time
  tzset();

  kolv::ClockSetStepped();
  SYSTEMTIME set = {2024, 3, 0, 31, 23, 30, 0, 0};
  ASSERT_TRUE(kolv::ClockSetSystemTime(set));
  kolv::ClockStep(1500);
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wYear, 2024);
  EXPECT_EQ(utc.wDay, 31);
  EXPECT_EQ(utc.wHour, 23);
  EXPECT_EQ(utc.wSecond, 1);
  EXPECT_EQ(utc.wMilliseconds, 500);
  EXPECT_EQ(utc.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(local.wMonth, 4);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 1);
  EXPECT_EQ(local.wMinute, 30);
  EXPECT_EQ(local.wDayOfWeek, 1);

  FILETIME ft, lft;
  GetSystemTimeAsFileTime(&ft);
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
  EXPECT_EQ(FileTimeValue(lft) - FileTimeValue(ft), 2ull * 3600 * 10000000);

  if (oldTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(TimeConversion, KnownInstants) {
  struct Case {
    ULONGLONG fileTime;
    SYSTEMTIME st;
  };
  // Values from the FILETIME definition (100 ns since 1601-01-01 UTC),
  // computed independently.
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {125963012967890000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    FILETIME ft{static_cast<DWORD>(c.fileTime), static_cast<DWORD>(c.fileTime >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.fileTime;
    EXPECT_EQ(std::memcmp(&st, &c.st, sizeof(st)), 0)
        << c.fileTime << ": " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " "
        << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    if (c.st.wYear <= 30827) {
      SYSTEMTIME other = c.st;
      other.wDayOfWeek = 6;  // ignored
      FILETIME back;
      ASSERT_TRUE(SystemTimeToFileTime(&other, &back));
      EXPECT_EQ(FileTimeValue(back), c.fileTime);
    }
  }
}

TEST(TimeConversion, OutOfRangeIsRefused) {
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
      {2000, 4, 0, 31, 0, 0, 0, 0},  {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 60, 0, 0},
      {2000, 1, 0, 1, 0, 0, 60, 0},  {2000, 1, 0, 1, 0, 0, 0, 1000}, {2000, 1, 0, 0, 0, 0, 0, 0},
      {30828, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  FILETIME high{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&high, &st));
  SYSTEMTIME leap = {2000, 2, 0, 29, 23, 59, 59, 999};
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
}

}  // namespace
