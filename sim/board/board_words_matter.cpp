// The board's `matter` words: the simulated Matter commissioner.
#include "board_words.h"
#include "matter_controller.h"

namespace board {
namespace {

std::string run_matter(const Words& w) { return matter_controller::run_word(w); }

const BoardWord kWords[] = {
    {"matter", matter_controller::usage(), run_matter},
};

}  // namespace

std::span<const BoardWord> board_words_matter() { return kWords; }

}  // namespace board
