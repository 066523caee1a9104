// mainproc's command line: the usage text and the reading of the arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mainproc/crypto.h"
#include "mainproc/link.h"

namespace mainproc {

// Shown with `help` (a usage error points to it).
extern const char* const kUsage;

// Bad arguments (or a bad light command): the message is shown with a
// pointer to --help, and mainproc exits with 2.
struct UsageError {
  std::string message;
};

struct Arguments {
  std::string command;
  std::vector<std::string> words;  // lights: the commands given as arguments
  LinkOptions link;
  std::vector<ChannelId> expect;
  Millis timeout{3000};
  Millis settle{1000};
  uint8_t key_id = static_cast<uint8_t>(TlsKeyId::Device);
  std::vector<std::string> networks;  // wifi
  std::string networks_file;          // wifi
  uint8_t hardware_version = 1;       // matter
  std::string hardware_string = "sim";
};

// The arguments of `argv`; throws UsageError when they make no command.
Arguments parse_arguments(int argc, char** argv);

}  // namespace mainproc
