// The parser of the board's words (sim/word_parse.h).
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "sim/word_parse.h"

namespace board {

bool parse_number(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 0);
  // Parsing stops at the first character that does not fit: "12x" leaves end at 'x' and is
  // refused. A number beyond 64 bits sets errno to ERANGE.
  if (*end != '\0' || errno != 0) return false;
  *out = n;
  return true;
}

bool parse_in_range(const std::string& s, int64_t min, int64_t max, int64_t* out) {
  int64_t n = 0;
  if (!parse_number(s, &n) || n < min || n > max) return false;
  *out = n;
  return true;
}

bool parse_count(const std::string& s, uint64_t max, uint64_t* out) {
  int64_t v = 0;
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
  if (!parse_number(s, &v) || v < 0 || static_cast<uint64_t>(v) > max) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

bool parse_u64(const std::string& s, uint64_t* out) {
  // strtoull itself skips leading spaces and accepts a sign, negating "-1" into the largest value;
  // requiring a digit first keeps both out.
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
