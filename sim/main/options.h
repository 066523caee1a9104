// Options of the firmware executable (the simulated board).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace board {

struct Options {
  int intercom_fd = -1;              // --intercom-fd N
  std::string intercom_listen;       // --intercom unix:PATH
  std::string log_file;              // --log FILE (empty: standard output)
  std::string board_socket;          // --board unix:PATH
  std::string board_script;          // --board-script FILE
  std::string air_socket;            // --air unix:PATH
  std::string state_dir;             // --state DIR
  std::string trace_file;            // --trace FILE
  std::optional<int> exit_on_halt;   // --exit-on-halt CODE
  bool virtual_time = false;         // --virtual-time
  bool line_rate_unlimited = false;  // --line-rate unlimited
  bool log_rate_unlimited = false;   // --log-rate unlimited
  bool version = false;              // --version
  bool help = false;                 // --help
};

// Parses argv; on a bad option returns nullopt and sets *error to one line.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

const char* usage_text();

}  // namespace board
