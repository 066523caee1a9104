// libFuzzer target: the board endpoint's cutting of a client's bytes into
// lines under a limit. The first byte sets the limit (1 to 32 bytes), the
// second how the rest is cut into the reads that bring it; the rest is what
// the client sends. Whatever the reads, the lines must be those of the whole
// stream at once: each complete line within the limit (its CR before LF
// removed), one report for each line over it (the unfinished last one too,
// once it is over), nothing else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_line_reader.h"

namespace {

// The lines of the whole stream, "\x01" standing for a line over the limit.
std::vector<std::string> reference(std::string_view stream, size_t max) {
  std::vector<std::string> out;
  for (;;) {
    const size_t eol = stream.find('\n');
    std::string line(stream.substr(0, eol));
    if (line.size() > max) {
      out.push_back("\x01");
    } else if (eol != std::string_view::npos) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    if (eol == std::string_view::npos) return out;
    stream.remove_prefix(eol + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max = 1 + data[0] % 32;
  uint32_t cut = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  board::BoardLineReader reader(max);
  std::vector<std::string> lines;
  for (size_t at = 0; at < stream.size();) {
    cut = cut * 1103515245u + 12345u;
    const size_t n = 1 + (cut >> 16) % 40;
    for (const board::BoardLine& line : reader.feed(stream.substr(at, n))) {
      if (line.too_long && !line.text.empty()) __builtin_trap();
      if (line.text.size() > max || line.text.find('\n') != std::string::npos) __builtin_trap();
      lines.push_back(line.too_long ? "\x01" : line.text);
    }
    at += n;
  }
  if (lines != reference(stream, max)) __builtin_trap();
  return 0;
}
