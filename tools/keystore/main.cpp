// keystore_image: writes a key-store image (the whole common flash, its
// key-store region provisioned) for a fresh simulated device, for test fixtures or to seed a state
// folder: `keystore_image FILE` (copy it to DIR/nwp_common_flash.bin).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "keystore_image.h"

namespace {

const char kUsage[] =
    "usage: keystore_image FILE\n"
    "\n"
    "Writes the key-store image of a fresh simulated device (its certificates and plain private\n"
    "keys) to FILE, the whole common flash (24,576 bytes; a new FILE gets mode 0600): copy it to\n"
    "DIR/nwp_common_flash.bin to seed the state folder DIR, or put it on a device with\n"
    "`mainproc restore FILE`.\n"
    "\n"
    "options:\n"
    "  -h, --help  this text\n"
    "  --          the next argument is FILE, even when it starts with -\n";

int usage_error(const std::string& complaint) {
  fprintf(stderr, "keystore_image: %s\n%s", complaint.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool have_file = false;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && (arg == "-h" || arg == "--help")) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else if (have_file) {
      return usage_error("one FILE only, not also \"" + arg + "\"");
    } else {
      file = arg;
      have_file = true;
    }
  }
  if (!have_file) return usage_error("no FILE given");
  try {
    std::vector<uint8_t> image;
    std::string error;
    if (!keystore::build_image(keystore::factory_records(), &image, &error)) {
      fprintf(stderr, "keystore_image: %s\n", error.c_str());
      return 1;
    }
    // The image holds plain private keys: a new file is the owner's only, an
    // existing one keeps the mode its owner gave it.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && f == nullptr) close(fd);
    if (f == nullptr || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
      fprintf(stderr, "keystore_image: cannot write %s: %s\n", file.c_str(), strerror(errno));
      return 1;
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "keystore_image: %s\n", e.what());
    return 1;
  }
  return 0;
}
