/*
 * Cuts a client's byte stream into lines across calls: an unfinished tail waits in `pending_` for
 * the next feed, and `dropping_` carries the skipping of an over-long line over from one call to
 * the next.
 */
#include "board_line_reader.h"

namespace board {

std::vector<BoardLine> BoardLineReader::feed(std::string_view bytes) {
  std::vector<BoardLine> lines;
  for (;;) {
    const size_t eol = bytes.find('\n');
    const std::string_view part = bytes.substr(0, eol);
    if (!dropping_) {
      // `pending_` never holds more than `max_`, so this subtraction cannot wrap.
      if (part.size() > max_ - pending_.size()) {
        dropping_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        lines.push_back({"", true});
      } else {
        pending_.append(part);
      }
    }
    if (eol == std::string_view::npos) return lines;
    if (!dropping_) {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      lines.push_back({std::move(pending_), false});
      pending_.clear();
    }
    dropping_ = false;
    bytes.remove_prefix(eol + 1);
  }
}

}  // namespace board
