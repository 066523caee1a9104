// The keys of a terminal as the device's shell reads them. Home and End go
// in the one form it reads (ESC [ H and ESC [ F); terminals differ: tmux,
// screen and the Linux console send ESC [ 1 ~ and ESC [ 4 ~, rxvt ESC [ 7 ~
// and ESC [ 8 ~, an xterm in application mode ESC O H and ESC O F. Keys the
// shell does not read, which it would take for letters and a ~, are dropped:
// Insert, Delete, PgUp and PgDn (ESC [ 2 ~, 3 ~, 5 ~, 6 ~), F1 to F12 (ESC O P
// to S, ESC [ 11 ~ to 24 ~) and any of these with a modifier (ESC [ 3 ; 5 ~).
// Every other byte passes as it is, in order.
#pragma once

#include <string>
#include <string_view>

namespace mainproc {

class TerminalKeys {
 public:
  // The bytes to send for what the terminal gave in one read. Keys come in
  // reads of any size: the start of a sequence at the end of a read is held
  // until the rest comes.
  std::string translate(std::string_view typed);
  // What is held, as it was typed: for when no more keys come (a lone
  // Escape, say).
  std::string flush();
  bool holding() const { return !held_.empty() || !cut_short_.empty(); }

 private:
  std::string held_;
  // What passes but waits, cut short by an escape that may begin a key.
  std::string cut_short_;
};

}  // namespace mainproc
