// Threads, events, waits and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "heapapi.h"
#include "kfault.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "winerror.h"

namespace {

struct Gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD seenId = 0;
  bool unwound = false;
  ~Gate() { CloseHandle(go); }
};

struct Unwinds {
  Gate* gate;
  ~Unwinds() { gate->unwound = true; }
};

DWORD WINAPI ReturnsCode(LPVOID p) {
  auto* gate = static_cast<Gate*>(p);
  gate->seenId = GetCurrentThreadId();
  WaitForSingleObject(gate->go, INFINITE);
  return 7;
}

DWORD WINAPI ExitsWithCode(LPVOID p) {
  auto* gate = static_cast<Gate*>(p);
  Unwinds unwinds{gate};
  gate->seenId = GetCurrentThreadId();
  WaitForSingleObject(gate->go, INFINITE);
  ExitThread(0xC0DE);
}

unsigned __stdcall CrtReturns(void* p) {
  ReturnsCode(p);
  return 0xFFFFFFFEu;
}

unsigned __stdcall CrtEnds(void* p) {
  auto* gate = static_cast<Gate*>(p);
  Unwinds unwinds{gate};
  ReturnsCode(p);
  _endthreadex(3);
  return 99;
}

TEST(Threads, ExitCodesByEveryWayOut) {
  struct Case {
    const char* how;
    HANDLE (*start)(Gate*, DWORD*);
    DWORD code;
    bool unwinds;
  };
  const Case cases[] = {
      {"return", [](Gate* g, DWORD* id) { return CreateThread(nullptr, 0, ReturnsCode, g, 0, id); }, 7, false},
      {"ExitThread", [](Gate* g, DWORD* id) { return CreateThread(nullptr, 0x4000, ExitsWithCode, g, 0, id); },
       0xC0DE, true},
      {"_beginthreadex return",
       [](Gate* g, DWORD* id) {
         unsigned tid = 0;
         auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0x4000, CrtReturns, g, 0, &tid));
         *id = tid;
         return h;
       },
       0xFFFFFFFEu, false},
      {"_endthreadex",
       [](Gate* g, DWORD* id) {
         unsigned tid = 0;
         auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CrtEnds, g, 0, &tid));
         *id = tid;
         return h;
       },
       3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Gate gate;
    DWORD id = 0;
    HANDLE thread = c.start(&gate, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(gate.unwound, c.unwinds);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(gate.seenId, id);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(CloseHandle(thread));
  }
  EXPECT_NE(GetCurrentThreadId(), 0u);
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Threads, KeepRunningAfterTheirHandleIsClosed) {
  Gate gate;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Args {
    Gate* gate;
    HANDLE done;
  } args{&gate, done};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        WaitForSingleObject(a->gate->go, INFINITE);
        SetEvent(a->done);
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST(Threads, CreationFailures) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateThread(nullptr, 0, ReturnsCode, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  kolv::FaultScope fault(kolv::kFaultThread, 0, 1);
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0x4000, CrtReturns, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(Events, ManualAndAutoReset) {
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_TRUE(manual && automatic);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the wait took it
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));  // no count: one wait takes both sets
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(manual);
  CloseHandle(automatic);
}

struct Waiter {
  HANDLE event;
  std::atomic<int>* woken;
};

DWORD WINAPI WaitThenCount(LPVOID p) {
  auto* w = static_cast<Waiter*>(p);
  DWORD r = WaitForSingleObject(w->event, INFINITE);
  ++*w->woken;
  return r;
}

TEST(Events, SetReleasesOneAutoWaiterOrEveryManualWaiter) {
  for (BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    std::atomic<int> woken{0};
    Waiter w{CreateEventW(nullptr, manual, FALSE, nullptr), &woken};
    HANDLE threads[3];
    for (HANDLE& t : threads) {
      t = CreateThread(nullptr, 0, WaitThenCount, &w, 0, nullptr);
      ASSERT_NE(t, nullptr);
    }
    SetEvent(w.event);
    if (manual) {
      EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(woken.load(), 3);
    } else {
      DWORD first = WaitForMultipleObjects(3, threads, FALSE, INFINITE);
      EXPECT_LT(first - WAIT_OBJECT_0, 3u);
      // The others stay blocked until the event is set again, once for each.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(woken.load(), 1);
      SetEvent(w.event);
      SetEvent(w.event);  // may meet the second waiter before it is released: repeat until all are out
      while (WaitForMultipleObjects(3, threads, TRUE, 10) == static_cast<DWORD>(WAIT_TIMEOUT)) {
        SetEvent(w.event);
      }
      EXPECT_EQ(woken.load(), 3);
    }
    for (HANDLE t : threads) {
      CloseHandle(t);
    }
    CloseHandle(w.event);
  }
}

TEST(Waits, AnyTakesTheLowestSignalledOnly) {
  HANDLE e[3];
  for (HANDLE& h : e) {
    h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : e) {
    CloseHandle(h);
  }
}

TEST(Waits, AllTakesEverythingAtOnceOrNothing) {
  HANDLE e[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);  // the failed wait took nothing

  HANDLE waiter = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForMultipleObjects(2, static_cast<HANDLE*>(p), TRUE, INFINITE); },
      e, 0, nullptr);
  SetEvent(e[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(e[0]);
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD code;
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, e, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // both consumed
  CloseHandle(waiter);
  CloseHandle(e[0]);
  CloseHandle(e[1]);
}

TEST(Waits, BadArgumentsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  HANDLE heap = HeapCreate(0, 0, 0);
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) {
    h = event;
  }
  HANDLE twice[2] = {event, event};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  const Case cases[] = {
      {"none", 0, many, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {"twice for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"closed", 1, &closed, FALSE, ERROR_INVALID_HANDLE},
      {"not waitable", 1, &heap, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // waiting for any may repeat a handle
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(SetEvent(heap));
  HeapDestroy(heap);
  CloseHandle(event);
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  auto otherCanEnter = [&cs] {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&cs);
      if (entered) {
        LeaveCriticalSection(&cs);
      }
    }).join();
    return entered;
  };
  EXPECT_FALSE(otherCanEnter());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(otherCanEnter());  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(otherCanEnter());

  // Many threads, one counter.
  struct Shared {
    CRITICAL_SECTION* cs;
    long counter = 0;
  } shared{&cs};
  HANDLE threads[8];
  for (HANDLE& t : threads) {
    t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          for (int i = 0; i < 10000; ++i) {
            EnterCriticalSection(s->cs);
            EnterCriticalSection(s->cs);
            ++s->counter;
            LeaveCriticalSection(s->cs);
            LeaveCriticalSection(s->cs);
          }
          return 0;
        },
        &shared, 0, nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(8, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.counter, 80000);
  for (HANDLE t : threads) {
    CloseHandle(t);
  }
  DeleteCriticalSection(&cs);
}

TEST(CriticalSectionsDeathTest, MisuseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CRITICAL_SECTION cs;
        InitializeCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      },
      "not owned");
  EXPECT_DEATH(
      {
        CRITICAL_SECTION cs{};
        EnterCriticalSection(&cs);
      },
      "uninitialised");
}

}  // namespace
