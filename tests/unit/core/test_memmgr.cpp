// The heap and the memory manager's entry points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core_test_support.h"
#include "vexu/core/memmgr.h"
#include "vexu_hal/vexu_hal_memory.h"

using core_test::kHalt;
using testing::ExitedWithCode;

namespace {

constexpr size_t kFirstBlock = 156512;

struct Block {
  uintptr_t address;
  uint32_t size;
  bool allocated;
};

// A header: {next offset, size with the allocated bit}.
VEXU_NO_ADDRESS_CHECK void read_header(uintptr_t p, uint32_t header[2]) {
  header[0] = reinterpret_cast<const volatile uint32_t*>(p)[0];
  header[1] = reinterpret_cast<const volatile uint32_t*>(p)[1];
}

// Every block from the bottom of the heap to the end marker, from the headers
// themselves.
std::vector<Block> heap_blocks() {
  const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  auto p = (reinterpret_cast<uintptr_t>(region->start) + 7) & ~uintptr_t{7};
  std::vector<Block> blocks;
  for (;;) {
    uint32_t header[2];
    read_header(p, header);
    const uint32_t size = header[1] & 0x7FFFFFFFu;
    if (size == 0) return blocks;  // the end marker
    blocks.push_back({p, size, (header[1] & 0x80000000u) != 0});
    p += size;
  }
}

// Free + allocated covers the whole first block, and the free blocks add up to
// the free figure.
void expect_heap_consistent() {
  size_t total = 0;
  size_t free_bytes = 0;
  bool previous_free = false;
  for (const Block& b : heap_blocks()) {
    total += b.size;
    if (!b.allocated) {
      free_bytes += b.size;
      EXPECT_FALSE(previous_free) << "two free blocks touch at " << std::hex << b.address;
    }
    previous_free = !b.allocated;
  }
  EXPECT_EQ(total, kFirstBlock);
  EXPECT_EQ(free_bytes, xPortGetFreeHeapSize());
}

size_t free_block_count() {
  const auto blocks = heap_blocks();
  return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.allocated; }));
}

// Also reads what callers may not touch: freed blocks, the slack past a request.
VEXU_NO_ADDRESS_CHECK bool all_zero(const void* p, size_t n) {
  const auto* bytes = static_cast<const volatile uint8_t*>(p);
  for (size_t i = 0; i < n; i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

TEST(Heap, FiguresOfTheRegion) {
  sim_test::run([] {
    // The kernel's idle and timer tasks took their memory at the start.
    EXPECT_EQ(xPortGetTotalHeapSize(), 156524u);
    EXPECT_EQ(memmgr_get_total_heap(), 156524u);
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    size_t used = 0;
    for (const Block& b : heap_blocks()) used += b.allocated ? b.size : 0;
    EXPECT_EQ(memmgr_get_free_heap(), kFirstBlock - used);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), memmgr_get_free_heap()) << "one free block";
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    expect_heap_consistent();
  });
}

TEST(Heap, BlockSizesAreRequestPlusHeaderRoundedToEight) {
  sim_test::run([] {
    const std::pair<size_t, size_t> cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}, {4096, 4104}};
    for (const auto& [request, block] : cases) {
      const size_t before = xPortGetFreeHeapSize();
      void* p = pvPortMalloc(request);
      EXPECT_EQ(before - xPortGetFreeHeapSize(), block) << request;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
      EXPECT_TRUE(all_zero(p, request));
      std::memset(p, 0xA5, request);
      expect_heap_consistent();
      vPortFree(p);
      EXPECT_EQ(xPortGetFreeHeapSize(), before);
    }
    EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), xPortGetFreeHeapSize() - 4104);
  });
}

// A hole of `hole` bytes (header included) below the rest of the heap takes a
// 1-byte request (16 bytes): whole when at most 16 bytes would be left, split
// when more.
TEST(Heap, SmallRemaindersAreNotSplit) {
  sim_test::run([] {
    const std::pair<size_t, size_t> cases[] = {{24, 24}, {32, 32}, {40, 16}, {48, 16}};
    for (const auto& [hole_request, taken] : cases) {
      void* hole = pvPortMalloc(hole_request - 8);
      void* guard = pvPortMalloc(1);
      vPortFree(hole);
      const size_t before = xPortGetFreeHeapSize();
      void* p = pvPortMalloc(1);
      EXPECT_EQ(p, hole) << "first fit takes the lowest hole";
      EXPECT_EQ(before - xPortGetFreeHeapSize(), taken) << "hole of " << hole_request;
      expect_heap_consistent();
      vPortFree(p);
      vPortFree(guard);
      expect_heap_consistent();
    }
  });
}

TEST(Heap, AdjacentBlocksCoalesceInAnyOrder) {
  sim_test::run([] {
    int order[] = {0, 1, 2};
    do {
      const size_t free_before = xPortGetFreeHeapSize();
      const size_t blocks_before = free_block_count();
      void* p[3] = {pvPortMalloc(24), pvPortMalloc(40), pvPortMalloc(8)};
      void* guard = pvPortMalloc(8);
      for (int i : order) vPortFree(p[i]);
      EXPECT_EQ(free_block_count(), blocks_before + 1) << order[0] << order[1] << order[2];
      expect_heap_consistent();
      vPortFree(guard);
      EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
      EXPECT_EQ(free_block_count(), blocks_before);
    } while (std::next_permutation(order, order + 3));
  });
}

// Freed memory reads as zeros, also where merged blocks had their headers.
TEST(Heap, FreedMemoryIsWiped) {
  sim_test::run([] {
    auto* a = static_cast<uint8_t*>(pvPortMalloc(40));
    auto* b = static_cast<uint8_t*>(pvPortMalloc(40));
    void* guard = pvPortMalloc(8);
    std::memset(a, 0xFF, 40);
    std::memset(b, 0xFF, 40);
    vPortFree(a);
    EXPECT_TRUE(all_zero(a, 40));
    vPortFree(b);
    // a and b merged: b's header lies inside the free block, and is wiped too.
    EXPECT_TRUE(all_zero(a, 96 - 8));
    // A request smaller than the merged block: the bytes past the request are zero as well.
    auto* c = static_cast<uint8_t*>(pvPortMalloc(60));
    EXPECT_EQ(c, a);
    EXPECT_TRUE(all_zero(c, 64)) << "the 64 usable bytes of the 72-byte block";
    vPortFree(c);
    vPortFree(guard);
  });
}

TEST(Heap, Realloc) {
  sim_test::run([] {
    const size_t before = xPortGetFreeHeapSize();
    auto* p = static_cast<uint8_t*>(__wrap_malloc(10));
    std::memset(p, 0x11, 10);
    auto* grown = static_cast<uint8_t*>(__wrap_realloc(p, 100));
    // The old block's 16 usable bytes: the 10 written and 6 zeros; the rest zero.
    for (int i = 0; i < 10; i++) EXPECT_EQ(grown[i], 0x11) << i;
    EXPECT_TRUE(all_zero(grown + 10, 90));
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 112u) << "the old block was freed";

    // The 4 bytes land in the 24-byte hole the first block left (too small to split).
    auto* shrunk = static_cast<uint8_t*>(__wrap_realloc(grown, 4));
    EXPECT_EQ(shrunk, p);
    EXPECT_EQ(std::memcmp(shrunk, "\x11\x11\x11\x11", 4), 0);
    EXPECT_TRUE(all_zero(shrunk + 4, 12));
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u);

    EXPECT_EQ(__wrap_realloc(shrunk, 0), nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);

    void* fresh = __wrap_realloc(nullptr, 20);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 32u);
    EXPECT_TRUE(all_zero(fresh, 20));
    __wrap_free(fresh);
    __wrap_free(nullptr);
    vPortFree(nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
    expect_heap_consistent();
  });
}

TEST(Heap, CallocStrdupAndPool) {
  sim_test::run([] {
    const size_t before = xPortGetFreeHeapSize();
    void* c = __wrap_calloc(3, 5);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u);
    EXPECT_TRUE(all_zero(c, 15));
    char* s = __wrap_strdup("hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u + 16u);
    void* pooled = memmgr_alloc_from_pool(2048);  // no pool on this target: the heap
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 24u + 16u + 2056u);
    void* r = __wrap__malloc_r(nullptr, 8);
    __wrap__free_r(nullptr, r);
    vPortFree(pooled);
    __wrap_free(s);
    __wrap_free(c);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

// More free blocks than one batch of the listing, all listed once in address order.
TEST(Heap, PrintFreeBlocksListsEveryFreeBlockInAddressOrder) {
  sim_test::run([] {
    std::vector<void*> kept;
    // Each hole is larger than the ones before and smaller than the kept
    // blocks, so none of them is taken again.
    for (int i = 0; i < 40; i++) {
      void* hole = pvPortMalloc(8 * (i + 1));
      kept.push_back(pvPortMalloc(400));
      vPortFree(hole);
    }
    std::string expected;
    char line[64];
    for (const Block& b : heap_blocks()) {
      if (!b.allocated) {
        snprintf(line, sizeof line, "A %p S %lu\r\n", reinterpret_cast<void*>(b.address),
                 static_cast<unsigned long>(b.size));
        expected += line;
      }
    }
    fflush(stdout);
    testing::internal::CaptureStdout();
    memmgr_heap_printf_free_blocks();
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 41);
    for (void* p : kept) vPortFree(p);
  });
}

TEST(Heap, PerThreadAccounting) {
  sim_test::run([] {
    VexuThreadId self = xTaskGetCurrentTaskHandle();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    memmgr_heap_enable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    void* a = pvPortMalloc(10);   // 24
    void* b = pvPortMalloc(100);  // 112
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 136u);
    vPortFree(a);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);

    // A block freed by another thread leaves a stale entry that no longer counts.
    static void* shared;
    shared = b;
    volatile bool done = false;
    sim_test::create_task(
        [&] {
          vPortFree(shared);
          done = true;
          vTaskSuspend(nullptr);
        },
        "Other", 10);
    EXPECT_TRUE(done);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    expect_heap_consistent();
  });
}

// ---- crashes ----

namespace {

struct CrashCase {
  const char* name;
  void (*action)();
  const char* message;
};

uint8_t outside_the_heap[16];

const CrashCase kCrashCases[] = {
    {"MallocZero", [] { (void)pvPortMalloc(0); }, "malloc\\(0\\)"},
    {"Exhausted", [] { (void)pvPortMalloc(kFirstBlock); }, "out of memory"},
    {"TooLarge", [] { (void)pvPortMalloc(size_t{1} << 31); }, "out of memory"},
    {"CallocOverflow", [] { (void)__wrap_calloc(SIZE_MAX / 2, 4); }, "out of memory"},
    {"DoubleFree",
     [] {
       void* p = pvPortMalloc(8);
       vPortFree(p);
       vPortFree(p);
     },
     "FreeRTOS Assert"},
    {"MisalignedPointer",
     [] {
       auto* p = static_cast<uint8_t*>(pvPortMalloc(32));
       vPortFree(p + 4);
     },
     "FreeRTOS Assert"},
    {"InsideAPayload",
     [] {
       auto* p = static_cast<uint8_t*>(pvPortMalloc(32));
       vPortFree(p + 16);
     },
     "FreeRTOS Assert"},
    {"OutsideTheHeap", [] { vPortFree(outside_the_heap + 8); }, "vexu_assert failed"},
    {"ReallocFreed",
     [] {
       void* p = pvPortMalloc(8);
       vPortFree(p);
       (void)__wrap_realloc(p, 64);
     },
     "FreeRTOS Assert"},
    {"ReallocOutside", [] { (void)__wrap_realloc(outside_the_heap + 8, 64); }, "vexu_assert failed"},
    {"StrdupNull", [] { (void)__wrap_strdup(nullptr); }, "vexu_check failed"},
    {"MallocInIsr", [] { core_test::run_in_isr([] { (void)pvPortMalloc(8); }); }, "memmgt in ISR"},
    {"FreeInIsr",
     [] {
       static void* p;
       p = pvPortMalloc(8);
       core_test::run_in_isr([] { vPortFree(p); });
     },
     "memmgt in ISR"},
    {"TraceTwice",
     [] {
       memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
       memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
     },
     "vexu_check failed"},
    {"UntraceUntraced", [] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); }, "vexu_check failed"},
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class HeapCrash : public testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(HeapCrash, CrashesWithItsMessage) {
  const auto action = GetParam().action;
  EXPECT_EXIT(runtime_test::run_here([action] { action(); }), ExitedWithCode(kHalt),
              std::string("\\[CRASH\\]\\[[^]]*\\] ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Heap, HeapCrash, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

#if VEXU_HEAP_POISONED
// The sanitizer sees into the firmware heap: touching the slack past a
// request, a header or a freed block is reported.
TEST(HeapSanitizerDeath, AccessesOutsideALiveRequestAreReported) {
  const std::pair<const char*, void (*)()> cases[] = {
      {"past the request", [] { static_cast<volatile uint8_t*>(pvPortMalloc(13))[13] = 1; }},
      {"the header", [] { (void)static_cast<volatile uint8_t*>(pvPortMalloc(16))[-1]; }},
      {"after free",
       [] {
         auto* p = static_cast<volatile uint8_t*>(pvPortMalloc(16));
         vPortFree(const_cast<uint8_t*>(p));
         (void)p[0];
       }},
      {"a free block", [] { (void)static_cast<volatile uint8_t*>(pvPortMalloc(16))[64]; }},
  };
  for (const auto& [name, action] : cases) {
    EXPECT_DEATH(runtime_test::run_here(action), "AddressSanitizer: use-after-poison") << name;
  }
}
#endif
