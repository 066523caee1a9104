// A fuzz target's verdict on an input it finds at fault: the message on
// standard error, then abort(), so that libFuzzer keeps the input as a crash
// artifact. Header-only: the targets that run no simulated board include it
// as "support/fuzz_fail.h" and link nothing for it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline void print_failure(std::string_view what) {
  std::fprintf(stderr, "\n==== fuzz target failure: %.*s ====\n", static_cast<int>(what.size()), what.data());
}

[[noreturn]] inline void fail(std::string_view what) {
  print_failure(what);
  std::abort();
}

// `what` followed by the detail that shows it (a payload in hex, a name).
[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  fail(std::string(what) + " " + std::string(detail));
}

}  // namespace fuzz
