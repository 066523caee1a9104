/*
 * Keeps a live table of heap blocks by address, fed by the heap through the observer calls, along
 * with byte totals per task and overall. Each new maximum copies the whole table as the peak. One
 * mutex guards all of it, and readers copy under the lock so that slow output does not hold up the
 * heap.
 */
#include "heap_census.h"

#include <execinfo.h>

#include <algorithm>
#include <cstring>

namespace sim {

void HeapCensus::start() {
  // The unwinder's first use loads what it needs: here, not inside the heap.
  void* warm[2];
  (void)backtrace(warm, 2);
  {
    std::lock_guard lk(mutex_);
    blocks_.clear();
    peak_blocks_.clear();
    tasks_.clear();
    bytes_ = peak_bytes_ = 0;
  }
  // Registered last, so that no block is noted before the old figures are cleared.
  set_heap_observer(this);
}

void HeapCensus::stop() { set_heap_observer(nullptr); }

void HeapCensus::allocated(void* block, size_t size, const char* task) {
  Block b;
  b.size = size;
  // Block starts zeroed and the last byte is never written, so a longer task name is cut at 31
  // characters and stays terminated.
  strncpy(b.task, task, sizeof b.task - 1);
  b.depth = backtrace(b.frames, kFrames);
  std::lock_guard lk(mutex_);
  blocks_[block] = b;
  auto& [held, most] = tasks_[b.task];
  held += size;
  most = std::max(most, held);
  bytes_ += size;
  // Only a strictly higher total counts: going from 100 bytes to 60 and back to 100 keeps the
  // first snapshot.
  if (bytes_ > peak_bytes_) {
    peak_bytes_ = bytes_;
    peak_blocks_.clear();
    for (const auto& entry : blocks_) peak_blocks_.push_back(entry.second);
  }
}

void HeapCensus::freed(void* block, size_t) {
  std::lock_guard lk(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;  // handed out before the census began
  bytes_ -= it->second.size;
  tasks_[it->second.task].first -= it->second.size;
  blocks_.erase(it);
}

HeapCensus::Figures HeapCensus::figures() {
  std::lock_guard lk(mutex_);
  return {blocks_.size(), bytes_, peak_blocks_.size(), peak_bytes_};
}

void HeapCensus::write(FILE* out) {
  std::vector<Block> now, peak;
  std::map<std::string, std::pair<size_t, size_t>> tasks;
  Figures f;
  {
    std::lock_guard lk(mutex_);
    for (const auto& entry : blocks_) now.push_back(entry.second);
    peak = peak_blocks_;
    tasks = tasks_;
    f = {blocks_.size(), bytes_, peak_blocks_.size(), peak_bytes_};
  }
  fprintf(out, "# firmware heap census: block, bytes with the header, task, call chain (innermost first)\n");
  auto section = [out](const char* name, const std::vector<Block>& blocks, size_t bytes) {
    fprintf(out, "%s\tblocks=%zu\tbytes=%zu\n", name, blocks.size(), bytes);
    for (const Block& b : blocks) {
      fprintf(out, "block\t%zu\t%s", b.size, b.task);
      for (int i = 0; i < b.depth; ++i) fprintf(out, "\t%p", b.frames[i]);
      fputc('\n', out);
    }
  };
  section("now", now, f.bytes);
  section("peak", peak, f.peak_bytes);
  for (const auto& [name, held] : tasks) fprintf(out, "task\t%s\t%zu\t%zu\n", name.c_str(), held.first, held.second);
}

}  // namespace sim
