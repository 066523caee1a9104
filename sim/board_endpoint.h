// The board-control endpoint: a line protocol on a Unix-domain socket through
// which tests and people press buttons, set the mode switch, turn the encoder,
// read the RGB light, drive the link's lines and ask whether the core halted.
#pragma once

#include <string>

namespace board {

// Answers one command line (without its line end) with one line.
std::string board_command(const std::string& line);

// Listens on `path` and serves clients one line at a time on a host thread of
// its own. Returns false with *error set when the socket cannot be made.
bool start_board_endpoint(const std::string& path, std::string* error);

}  // namespace board
