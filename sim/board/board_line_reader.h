// The board endpoint's reading of a client's bytes as lines: a line ends at
// '\n' (a '\r' before it is dropped). A line longer than the limit is
// reported once, as soon as it passes the limit, and the rest of it up to its
// '\n' is dropped, so a client that never ends its line cannot make the
// endpoint hold more than the limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct BoardLine {
  std::string text;       // without its line end; empty when too_long
  bool too_long = false;  // the line passed the limit (reported once)
};

class BoardLineReader {
 public:
  // The longest line the endpoint takes, in bytes before its '\n'.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  explicit BoardLineReader(size_t max_line_bytes = kMaxLineBytes) : max_(max_line_bytes) {}

  // The lines (and over-long lines) that `bytes` complete, in order.
  std::vector<BoardLine> feed(std::string_view bytes);

 private:
  size_t max_;
  std::string pending_;    // the line so far
  bool dropping_ = false;  // inside a line already reported too long
};

}  // namespace board
