// Board words for the firmware heap's census (heap_census.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_words.h"
#include "heap_census.h"

namespace board {
namespace {

// The one census that the heap words share; its figures are reported whether it is on or off.
sim::HeapCensus census;
// Mirrors the last start or stop for `census?` to report, so it has to change together with those
// calls.
bool census_on = false;

constexpr const char* kUsage = "heap census on|off|write FILE; heap census?";

std::string summary() {
  const sim::HeapCensus::Figures f = census.figures();
  return std::string("heap census ") + (census_on ? "on" : "off") + " blocks=" + std::to_string(f.blocks) +
         " bytes=" + std::to_string(f.bytes) + " peak-blocks=" + std::to_string(f.peak_blocks) +
         " peak-bytes=" + std::to_string(f.peak_bytes);
}

std::string write(const std::string& path) {
  // Mode "w" empties an existing file before the census is written.
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) return "error cannot write " + path + ": " + strerror(errno);
  census.write(out);
  // Buffered output may reach the disk only at the close, so a full disk can show up here first.
  if (fclose(out) != 0) return "error cannot write " + path + ": " + strerror(errno);
  const sim::HeapCensus::Figures f = census.figures();
  return "ok " + std::to_string(f.blocks) + " blocks now, " + std::to_string(f.peak_blocks) + " at the peak";
}

// Each form requires its exact word count. A FILE with a space in it arrives as two words and gets
// the usage error.
std::string heap(const Words& w) {
  if (w.size() == 2 && w[1] == "census?") return summary();
  if (w.size() == 3 && w[1] == "census" && w[2] == "on") {
    census.start();
    census_on = true;
    return "ok";
  }
  if (w.size() == 3 && w[1] == "census" && w[2] == "off") {
    census.stop();
    census_on = false;
    return "ok";
  }
  if (w.size() == 4 && w[1] == "census" && w[2] == "write") return write(w[3]);
  return std::string("error heap takes ") + kUsage;
}

constexpr BoardWord kWords[] = {
    {"heap", kUsage, heap},
};

}  // namespace

std::span<const BoardWord> board_words_heap() { return kWords; }

}  // namespace board
