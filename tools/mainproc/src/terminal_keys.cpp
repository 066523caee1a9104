#include "mainproc/terminal_keys.h"

#include <utility>

namespace mainproc {
namespace {

struct Translation {
  std::string_view from;
  std::string_view to;
};

constexpr Translation kTranslations[] = {
    {"\033[1~", "\033[H"}, {"\033[7~", "\033[H"}, {"\033OH", "\033[H"},
    {"\033[4~", "\033[F"}, {"\033[8~", "\033[F"}, {"\033OF", "\033[F"},
};

enum class Match { None, Start, Whole };

// How `held` compares with the sequences; for a whole one, its replacement.
Match match(std::string_view held, std::string_view* to) {
  Match best = Match::None;
  for (const Translation& t : kTranslations) {
    if (t.from == held) {
      *to = t.to;
      return Match::Whole;
    }
    if (t.from.size() > held.size() && t.from.substr(0, held.size()) == held) best = Match::Start;
  }
  return best;
}

}  // namespace

std::string TerminalKeys::translate(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    held_ += c;
    for (;;) {
      std::string_view to;
      const Match m = match(held_, &to);
      if (m == Match::Whole) {
        out += to;
        held_.clear();
      } else if (m == Match::None) {
        // Not one of ours: all but the last byte pass, and the last may
        // start a sequence of its own.
        if (held_.size() == 1) {
          out += held_;
          held_.clear();
        } else {
          out.append(held_, 0, held_.size() - 1);
          held_.erase(0, held_.size() - 1);
          continue;
        }
      }
      break;
    }
  }
  return out;
}

std::string TerminalKeys::flush() { return std::exchange(held_, std::string()); }

}  // namespace mainproc
