// Text handling for what the firmware printed (for unit and end-to-end tests).
#pragma once

#include <string>
#include <vector>

namespace sim_test {

// The lines of `text` (split at "\r\n"); text after the last line end is a
// line of its own, an empty one too when `keep_empty_tail`.
inline std::vector<std::string> split_lines(const std::string& text, bool keep_empty_tail = false) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size() || keep_empty_tail) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace sim_test
