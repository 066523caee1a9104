// The parser of the board's words (board_words.h).
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "board_words.h"

namespace board {

// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" gives 8. `*out` may be written
// even when the answer is false.
bool parse_long(const std::string& s, long* out) {
  if (s.empty()) return false;
  // strtol leaves errno alone on success, so a stale value would fail a good number.
  errno = 0;
  char* end = nullptr;
  *out = std::strtol(s.c_str(), &end, 0);
  return *end == '\0' && errno == 0;
}

// `*out` changes only on success, so a caller's default survives a bad word.
bool parse_in_range(const std::string& s, long min, long max, long* out) {
  long n = 0;
  if (!parse_long(s, &n) || n < min || n > max) return false;
  *out = n;
  return true;
}

bool parse_count(const std::string& s, uint64_t max, uint64_t* out) {
  long v = 0;
  if (!parse_long(s, &v) || v < 0 || static_cast<unsigned long>(v) > max) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

bool parse_u64(const std::string& s, uint64_t* out) {
  // strtoull would accept "-1" and wrap it to 18446744073709551615, so a leading sign is refused
  // first.
  if (s.empty() || !isxdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtoull(s.c_str(), &end, 0);
  return *end == '\0' && errno == 0;
}

bool parse_option(const std::string& word, std::string* key, std::string* value) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  *key = word.substr(0, eq);
  *value = word.substr(eq + 1);
  return true;
}

}  // namespace board
