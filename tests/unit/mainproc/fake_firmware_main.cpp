// The fake firmware as an executable with the firmware's command line, so
// that the library's process handling is tested as the real firmware will
// be started: --intercom-fd N, --log FILE, plus --hash TEXT, --announce LIST
// (comma separated ids, may be empty) and --silent for the tests. The other
// firmware options are accepted and ignored; anything else exits with 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_firmware.h"

int main(int argc, char** argv) {
  fake::Config config;
  int fd = -1;
  std::FILE* log = stdout;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--intercom-fd" && has_value) {
      fd = std::atoi(argv[++i]);
    } else if (arg == "--log" && has_value) {
      log = std::fopen(argv[++i], "w");
      if (log == nullptr) return 2;
    } else if (arg == "--hash" && has_value) {
      config.hash = argv[++i];
    } else if (arg == "--announce" && has_value) {
      config.announce.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        config.announce.push_back(static_cast<uint8_t>(std::stoi(list.substr(at, comma - at))));
        at = comma == std::string::npos ? list.size() : comma + 1;
      }
    } else if (arg == "--silent") {
      config.silent = true;
    } else if (arg == "--virtual-time") {
    } else if ((arg == "--board" || arg == "--state" || arg == "--exit-on-halt" || arg == "--line-rate") && has_value) {
      ++i;
    } else {
      std::fprintf(stderr, "fake firmware: bad option %s\n", arg.c_str());
      return 2;
    }
  }
  if (fd < 0) {
    std::fprintf(stderr, "fake firmware: no --intercom-fd\n");
    return 2;
  }
  return fake::run(fd, config, log);
}
