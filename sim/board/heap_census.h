// The firmware heap's census: every block the heap hands out, noted with the
// task that asked for it and its call chain (return addresses in the
// firmware executable), so that what holds the heap can be told block by
// block, now and at the moment it was fullest. The board's `heap census`
// words drive one; scripts/heap-census turns what it writes into a table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/heap_trace.h"

namespace sim {

class HeapCensus final : public HeapObserver {
 public:
  static constexpr int kFrames = 16;
  struct Block {
    size_t size = 0;  // header included, as the heap counts it
    char task[32] = {};
    int depth = 0;
    void* frames[kFrames] = {};
  };
  struct Figures {
    size_t blocks = 0, bytes = 0;            // held now
    size_t peak_blocks = 0, peak_bytes = 0;  // held when the most was held
  };

  // Listens to the heap from now on, forgetting what was noted before. Only
  // blocks handed out from now on are seen: start before the firmware runs
  // to see them all.
  void start();
  void stop();
  Figures figures();
  // The census as text: a "now" and a "peak" section, one line per block
  // (tab-separated: "block", size, task, return addresses innermost first),
  // then one line per task with what it holds and the most it held.
  void write(FILE* out);

  void allocated(void* block, size_t size, const char* task) override;
  void freed(void* block, size_t size) override;

 private:
  std::mutex mutex_;
  std::unordered_map<void*, Block> blocks_;
  std::vector<Block> peak_blocks_;
  std::map<std::string, std::pair<size_t, size_t>> tasks_;  // name -> held now, most held
  size_t bytes_ = 0;
  size_t peak_bytes_ = 0;
};

}  // namespace sim
