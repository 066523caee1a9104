// The board-control endpoint: a line protocol on a Unix-domain socket through
// which tests and people press buttons, set the mode switch, turn the encoder,
// read the RGB light, drive the link's lines and ask whether the core halted.
// The words themselves are in board_words_*.cpp.
#pragma once

#include <string>

namespace board {

// Answers one command line (without its line end) with one line.
std::string board_command(const std::string& line);

// Runs a file of board words (one a line; blank lines and lines starting with
// '#' are skipped) before the chip leaves reset. The first word answered with
// an error stops it: false, with *error naming the file, line and answer.
bool run_board_script(const std::string& path, std::string* error);

// Listens on `path` and serves clients one line at a time on a host thread of
// its own. Returns false with *error set when the socket cannot be made.
bool start_board_endpoint(const std::string& path, std::string* error);

}  // namespace board
