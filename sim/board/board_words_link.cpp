// Board words for the link's lines and the core's halt state.
#include "board_words.h"
#include "sim/board.h"
#include "sim/cortex_m.h"

namespace board {
namespace {

// `high` and `low` drive the line to a level; `auto` sets no level and calls the release instead.
std::string cts(const Words& w) {
  if (w.size() != 2) return "error cts takes high, low or auto";
  if (w[1] == "high")
    sim::board_drive_cts(true);
  else if (w[1] == "low")
    sim::board_drive_cts(false);
  else if (w[1] == "auto")
    sim::board_release_cts();
  else
    return "error cts takes high, low or auto";
  return "ok";
}

std::string peer_tx(const Words& w) {
  if (w.size() != 2 || (w[1] != "pause" && w[1] != "resume")) return "error peer-tx takes pause or resume";
  // The check above leaves only two words possible, so anything but "pause" here is "resume".
  sim::board_pause_peer_reading(w[1] == "pause");
  return "ok";
}

std::string halted(const Words&) { return sim::halted() ? "halted yes" : "halted no"; }

// Names are matched whole against the first word, so the '?' of `halted?` belongs to the name.
constexpr BoardWord kWords[] = {
    {"cts", "cts high|low|auto", cts},
    {"peer-tx", "peer-tx pause|resume", peer_tx},
    {"halted?", "halted?", halted},
};

}  // namespace

std::span<const BoardWord> board_words_link() { return kWords; }

}  // namespace board
