// The simulation's census of the firmware heap, heard through the heap's
// trace hooks: every block with its task and call chain, until it is freed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FreeRTOS.h"
#include "heap_census.h"
#include "thread_test_support.h"
#include "vexu/core/memmgr.h"

using thread_test::run_in_thread;

namespace {

// A caller of its own, so that its address can be looked for in the chain.
__attribute__((noinline)) void* allocate_here(size_t size) {
  void* p = pvPortMalloc(size);
  asm volatile("" ::: "memory");  // no tail call: the return address stays here
  return p;
}

std::string written(sim::HeapCensus& census) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  census.write(out);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

// The "block" lines of one section: size, task and whether a frame lies in
// allocate_here.
struct Line {
  size_t size;
  std::string task;
  bool from_allocate_here;
};
std::vector<Line> blocks_of(const std::string& text, const std::string& section) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string current;
  const auto here = reinterpret_cast<uintptr_t>(&allocate_here);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.empty()) continue;
    if (f[0] == "now" || f[0] == "peak") current = f[0];
    if (f[0] != "block" || current != section) continue;
    Line l{std::stoul(f[1]), f[2], false};
    for (size_t i = 3; i < f.size(); ++i) {
      const uintptr_t a = std::stoul(f[i], nullptr, 16);
      // Within its first KiB: a sanitizer build without optimisation makes
      // the function much longer than its few instructions.
      l.from_allocate_here |= a > here && a < here + 1024;
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(HeapCensus, EveryBlockIsHeldWithItsTaskAndCallerUntilFreedAndThePeakIsKept) {
  run_in_thread([] {
    void* earlier = pvPortMalloc(40);  // handed out before the census
    sim::HeapCensus census;
    census.start();
    const size_t before = xPortGetFreeHeapSize();
    void* small = allocate_here(100);
    void* large = pvPortMalloc(1000);
    EXPECT_EQ(census.figures().bytes, before - xPortGetFreeHeapSize());
    EXPECT_EQ(census.figures().peak_bytes, before - xPortGetFreeHeapSize());

    vPortFree(large);
    vPortFree(earlier);  // not the census's: nothing changes
    const size_t held = before - xPortGetFreeHeapSize() + 48;
    EXPECT_EQ(census.figures().bytes, held);
    EXPECT_EQ(census.figures().peak_bytes, held + 1008);

    const std::string text = written(census);
    bool found = false;
    for (const Line& l : blocks_of(text, "now")) {
      EXPECT_NE(l.size, 1008u) << "a freed block is still held";
      if (l.size == 112 && l.from_allocate_here) found = l.task == "Test";
    }
    EXPECT_TRUE(found) << text;
    size_t peak_large = 0;
    for (const Line& l : blocks_of(text, "peak")) peak_large += l.size == 1008 && l.task == "Test";
    EXPECT_EQ(peak_large, 1u) << text;
    EXPECT_NE(text.find("task\tTest\t"), std::string::npos) << text;

    census.stop();
    vPortFree(small);
    EXPECT_EQ(census.figures().bytes, held) << "a stopped census still hears the heap";
  });
}

}  // namespace
