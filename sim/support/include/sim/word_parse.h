// The parser of the board's words: every family of the board's words, the
// commissioner and the phones read their numbers and options through it. A
// number is a whole word, decimal, 0x hexadecimal or 0 octal, and fits 64 bits
// with its sign: the words' ranges are the same whatever the width of the
// host's `long`.
#pragma once

#include <cstdint>
#include <string>

namespace board {

bool parse_number(const std::string& s, int64_t* out);
// The number in `s` when it lies within [min, max].
bool parse_in_range(const std::string& s, int64_t min, int64_t max, int64_t* out);
// A number from 0 to `max` (at most INT64_MAX).
bool parse_count(const std::string& s, uint64_t max, uint64_t* out);
// A 64-bit unsigned number, decimal or 0x hexadecimal, without a sign.
bool parse_u64(const std::string& s, uint64_t* out);
// An option "KEY=VALUE" (the first '=' splits it; either side may be empty).
bool parse_option(const std::string& word, std::string* key, std::string* value);

}  // namespace board
