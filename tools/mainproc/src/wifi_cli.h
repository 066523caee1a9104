// mainproc's `wifi` command: the device's Wi-Fi station driven from the
// command line, with networks put around the device first.
#pragma once

#include <string>
#include <vector>

#include "mainproc/link.h"

namespace mainproc {

struct WifiCliOptions {
  LinkOptions link;
  std::vector<std::string> words;     // commands given as arguments
  std::vector<std::string> networks;  // "ssid=S security=M [passphrase=P] ..." each
  std::string networks_file;          // one network a line (or an `ap add` line)
  Millis timeout{3000};
};

// Runs the commands, then one a line from standard input until its end or
// Ctrl+C, printing link reports as they arrive. Throws on an error (a bad
// command is std::invalid_argument; a failed request a std::runtime_error
// whose text is the one line to show).
int run_wifi(WifiCliOptions options, bool (*quit)());

}  // namespace mainproc
