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

namespace board {

using Words = std::vector<std::string>;

struct BoardWord {
  const char* name;   // the first word of the line
  const char* usage;  // shown by `help`, e.g. "button ok|back|start press|release"
  // Answers the whole line, split into words (w[0] is the name): "ok ...",
  // "<name> ..." for queries, or "error ..." with what was wrong.
  std::string (*run)(const Words& w);
};

// The parser of the board's words (board_word_parse.cpp): every family and
// the commissioner read their numbers and options through it. A number is a
// whole word, decimal, 0x hexadecimal or 0 octal, and fits 64 bits with its
// sign: the words' ranges are the same whatever the width of the host's `long`.
bool parse_number(const std::string& s, int64_t* out);
// The number in `s` when it lies within [min, max].
bool parse_in_range(const std::string& s, int64_t min, int64_t max, int64_t* out);
// A number from 0 to `max` (at most INT64_MAX).
bool parse_count(const std::string& s, uint64_t max, uint64_t* out);
// A 64-bit unsigned number, decimal or 0x hexadecimal, without a sign.
bool parse_u64(const std::string& s, uint64_t* out);
// An option "KEY=VALUE" (the first '=' splits it; either side may be empty).
bool parse_option(const std::string& word, std::string* key, std::string* value);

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
