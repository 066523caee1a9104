// The board-control endpoint's words. Each family of words (pins and buttons,
// the link's lines, NVM3, the network processor, its BLE side and the phones,
// the air and the radio tests, the Matter commissioner) lives in a file of its
// own and hands its table to the endpoint; a family is added by declaring its
// table here and listing it in board_endpoint.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/word_parse.h"

namespace board {

using Words = std::vector<std::string>;

struct BoardWord {
  const char* name;   // the first word of the line
  const char* usage;  // shown by `help`, e.g. "button ok|back|start press|release"
  // Answers the whole line, split into words (w[0] is the name): "ok ...",
  // "<name> ..." for queries, or "error ..." with what was wrong.
  std::string (*run)(const Words& w);
};

// The families.
std::span<const BoardWord> board_words_pins();
std::span<const BoardWord> board_words_link();
std::span<const BoardWord> board_words_nvm3();
std::span<const BoardWord> board_words_nwp();
std::span<const BoardWord> board_words_ble();

std::span<const BoardWord> board_words_wifi();
std::span<const BoardWord> board_words_rf();
std::span<const BoardWord> board_words_matter();
std::span<const BoardWord> board_words_heap();

}  // namespace board
