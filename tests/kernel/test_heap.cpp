// Heaps, global memory and allocation failure injection. Leaks (a heap that
// does not free its blocks when destroyed) show in the sanitizer build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "heapapi.h"
#include "kfault.h"
#include "winerror.h"

namespace {

bool AllBytes(const void* p, size_t n, unsigned char value) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != value) {
      return false;
    }
  }
  return true;
}

TEST(Heap, DestroyFreesEveryBlockAndTheHandle) {
  HANDLE heap = HeapCreate(0, 8192, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> blocks;
  for (SIZE_T size : {0, 1, 100, 8192, 1 << 20}) {
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(AllBytes(p, size, 0));
    EXPECT_EQ(HeapSize(heap, 0, p), size);
    EXPECT_TRUE(HeapValidate(heap, 0, p));
    blocks.push_back(p);
  }
  EXPECT_TRUE(HeapFree(heap, 0, blocks[2]));
  EXPECT_TRUE(HeapValidate(heap, 0, nullptr));
  EXPECT_TRUE(HeapDestroy(heap));  // the other blocks go with it

  SetLastError(0);
  EXPECT_FALSE(HeapValidate(heap, 0, nullptr));
  EXPECT_EQ(HeapAlloc(heap, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HeapDestroy(heap));
}

TEST(Heap, PointersThatAreNotItsBlocksAreRefused) {
  HANDLE a = HeapCreate(0, 0, 0);
  HANDLE b = HeapCreate(0, 0, 0);
  ASSERT_TRUE(a && b);
  void* p = HeapAlloc(a, 0, 32);
  int local = 0;
  EXPECT_FALSE(HeapFree(b, 0, p));  // another heap's block
  EXPECT_FALSE(HeapValidate(b, 0, p));
  EXPECT_FALSE(HeapFree(a, 0, &local));
  EXPECT_EQ(HeapSize(a, 0, &local), static_cast<SIZE_T>(-1));
  EXPECT_EQ(HeapReAlloc(a, 0, &local, 64), nullptr);
  EXPECT_TRUE(HeapFree(a, 0, nullptr));
  EXPECT_TRUE(HeapFree(a, 0, p));
  EXPECT_FALSE(HeapFree(a, 0, p));  // twice
  EXPECT_FALSE(HeapValidate(reinterpret_cast<HANDLE>(&local), 0, nullptr));
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_TRUE(HeapDestroy(a));
  EXPECT_TRUE(HeapDestroy(b));
}

TEST(Heap, ReAllocKeepsContentAndHonoursInPlaceOnly) {
  HANDLE heap = GetProcessHeap();
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 16);

  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 4096), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, p), 16u);  // unchanged by the refusal
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 8), p);
  EXPECT_EQ(HeapSize(heap, 0, p), 8u);

  auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(AllBytes(q, 8, 0xAB));
  EXPECT_TRUE(AllBytes(q + 8, 4096 - 8, 0));
  EXPECT_TRUE(HeapFree(heap, 0, q));
}

TEST(Heap, FixedSizeHeapStopsAtItsMaximum) {
  HANDLE heap = HeapCreate(0, 0, 1000);
  ASSERT_NE(heap, nullptr);
  void* p = HeapAlloc(heap, 0, 600);
  ASSERT_NE(p, nullptr);
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(heap, 0, 600), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(HeapReAlloc(heap, 0, p, 1200), nullptr);
  EXPECT_NE(HeapAlloc(heap, 0, 400), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_NE(HeapAlloc(heap, 0, 600), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(HeapCreate(0, 2000, 1000), nullptr);
}

TEST(Global, FixedBlocks) {
  auto* p = static_cast<unsigned char*>(GlobalAlloc(GPTR, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 64, 0));
  EXPECT_EQ(GlobalLock(p), p);
  EXPECT_TRUE(GlobalUnlock(p));  // a fixed block has no lock count
  EXPECT_EQ(GlobalSize(p), 64u);
  EXPECT_EQ(GlobalHandle(p), p);
  std::memset(p, 0x5A, 64);

  EXPECT_EQ(GlobalReAlloc(p, 128, 0), nullptr);  // may not move without GMEM_MOVEABLE
  EXPECT_EQ(GlobalSize(p), 64u);
  auto* q = static_cast<unsigned char*>(GlobalReAlloc(p, 1 << 16, GMEM_MOVEABLE | GMEM_ZEROINIT));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(AllBytes(q, 64, 0x5A));
  EXPECT_TRUE(AllBytes(q + 64, (1 << 16) - 64, 0));
  EXPECT_EQ(GlobalSize(q), static_cast<SIZE_T>(1 << 16));
  EXPECT_EQ(GlobalFree(q), nullptr);

  SetLastError(0);
  EXPECT_EQ(GlobalFree(q), q);  // twice: the handle comes back
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(Global, MoveableBlocksCountTheirLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_NE(h, nullptr);
  void* first = GlobalLock(h);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, h);
  EXPECT_TRUE(AllBytes(first, 10, 0));
  EXPECT_EQ(GlobalHandle(first), h);
  EXPECT_EQ(GlobalLock(h), first);

  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  SetLastError(1234);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

  EXPECT_EQ(GlobalReAlloc(h, 100000, 0), h);  // unlocked: it may move, the handle stays
  EXPECT_EQ(GlobalSize(h), 100000u);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalLock(h), nullptr);
}

TEST(FaultInjection, FailsTheChosenAllocationsOnly) {
  {
    kolv::FaultScope fault(kolv::kFaultAlloc, 2, 1);
    void* a = GlobalAlloc(GMEM_FIXED, 8);
    void* b = HeapAlloc(GetProcessHeap(), 0, 8);
    SetLastError(0);
    void* c = GlobalAlloc(GMEM_FIXED, 8);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    void* d = GlobalAlloc(GMEM_FIXED, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(kolv::FaultChecks(kolv::kFaultAlloc), 4);
    GlobalFree(a);
    HeapFree(GetProcessHeap(), 0, b);
    GlobalFree(d);
  }
  void* after = GlobalAlloc(GMEM_FIXED, 8);  // the scope disarmed the site
  EXPECT_NE(after, nullptr);
  GlobalFree(after);
}

TEST(FaultInjection, EveryAllocationPathCanBeFailed) {
  kolv::FaultScope fault(kolv::kFaultAlloc, 0, -1);
  EXPECT_EQ(HeapCreate(0, 8192, 0), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 1), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 1), nullptr);
  EXPECT_EQ(GlobalAlloc(GHND, 1), nullptr);
  EXPECT_EQ(kolv::FaultChecks(kolv::kFaultAlloc), 4);
}

TEST(FaultInjection, FailedGrowthLeavesTheBlockIntact) {
  auto* p = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, 16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 16);
  HGLOBAL g = GlobalAlloc(GMEM_FIXED, 16);
  {
    kolv::FaultScope fault(kolv::kFaultAlloc, 0, -1);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 0, p, 1 << 20), nullptr);
    EXPECT_EQ(GlobalReAlloc(g, 1 << 20, GMEM_MOVEABLE), nullptr);
    EXPECT_TRUE(AllBytes(p, 16, 0x11));
    // Shrinking needs no new memory, so it still works.
    auto* shrunk = static_cast<unsigned char*>(HeapReAlloc(GetProcessHeap(), 0, p, 8));
    ASSERT_NE(shrunk, nullptr);
    p = shrunk;
  }
  EXPECT_TRUE(AllBytes(p, 8, 0x11));
  EXPECT_EQ(GlobalSize(g), 16u);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
  EXPECT_EQ(GlobalFree(g), nullptr);
}

}  // namespace
