// The benchmarks' numbers on their command lines: the whole text a number in
// its range, or the tool's usage error.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Seconds: a finite number above 0, at most a day.
inline bool parse_seconds(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0 || value > 86400) return false;
  *out = value;
  return true;
}

// A count: a whole number from 1 to `max`.
inline bool parse_count(const char* text, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 1 || value > max) return false;
  *out = value;
  return true;
}

// What was wrong, then the usage, on standard error; the exit status.
inline int usage_error(const char* tool, const std::string& complaint, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", tool, complaint.c_str(), usage);
  return 2;
}

}  // namespace bench
