#include "mainproc/terminal_keys.h"

#include <utility>

namespace mainproc {
namespace {

struct Translation {
  std::string_view from;
  std::string_view to;
};

// ESC O and a letter: Home and End of an xterm in application mode, and F1
// to F4, which the device does not read.
constexpr Translation kTranslations[] = {
    {"\033OH", "\033[H"}, {"\033OF", "\033[F"}, {"\033OP", ""}, {"\033OQ", ""}, {"\033OR", ""}, {"\033OS", ""},
};

enum class Match { None, Start, Whole };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ESC [, a number of one or two digits, optionally ; and a modifier, and ~:
// Insert, Delete, PgUp, PgDn, F1 to F12, and Home (1, 7) and End (4, 8) of
// tmux, screen, the Linux console and rxvt. The device reads none of them:
// Home and End become its own, the others are dropped.
Match tilde_key(std::string_view held, std::string_view* to) {
  if (held.size() < 3 || held.substr(0, 2) != "\033[") return Match::None;
  size_t i = 2;
  const auto digits = [&] {
    size_t n = 0;
    while (i < held.size() && n < 2 && is_digit(held[i])) ++i, ++n;
    return n;
  };
  const size_t number = digits();
  if (number == 0) return Match::None;
  const std::string_view key = held.substr(2, number);
  bool modified = false;
  if (i < held.size() && held[i] == ';') {
    ++i;
    modified = true;
    if (digits() == 0 && i < held.size()) return Match::None;
  }
  if (i == held.size()) return Match::Start;
  if (held[i] != '~' || i + 1 != held.size()) return Match::None;
  *to = "";
  if (!modified && (key == "1" || key == "7")) *to = "\033[H";
  if (!modified && (key == "4" || key == "8")) *to = "\033[F";
  return Match::Whole;
}

// How `held` compares with the sequences; for a whole one, its replacement.
Match match(std::string_view held, std::string_view* to) {
  Match best = tilde_key(held, to);
  if (best == Match::Whole) return best;
  for (const Translation& t : kTranslations) {
    if (t.from == held) {
      *to = t.to;
      return Match::Whole;
    }
    if (t.from.size() > held.size() && t.from.substr(0, held.size()) == held) best = Match::Start;
  }
  if (held == "\033[") best = Match::Start;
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
        // A dropped key takes with it what was cut short just before it,
        // which could otherwise make a sequence with what comes after.
        if (!to.empty()) out += cut_short_;
        cut_short_.clear();
        out += to;
        held_.clear();
      } else if (m == Match::None) {
        // Not one of ours: all but the last byte pass, and the last may
        // start a sequence of its own; what passes waits while it does.
        if (held_.size() == 1) {
          out += cut_short_;
          cut_short_.clear();
          out += held_;
          held_.clear();
        } else {
          cut_short_.append(held_, 0, held_.size() - 1);
          held_.erase(0, held_.size() - 1);
          if (held_[0] != '\033') {
            out += cut_short_;
            cut_short_.clear();
          }
          continue;
        }
      }
      break;
    }
  }
  return out;
}

std::string TerminalKeys::flush() {
  std::string out = std::exchange(cut_short_, std::string());
  return out + std::exchange(held_, std::string());
}

}  // namespace mainproc
