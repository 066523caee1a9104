// mainproc's key-store commands.
#include "key_store_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mainproc/crypto.h"
#include "tool_link.h"

namespace mainproc {
namespace {

std::vector<uint8_t> read_file(const std::string& path, size_t limit) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= limit;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// Written whole or not at all, readable by the owner only: a key store holds
// plain keys.
void write_secret_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

int run_key_store(const Arguments& args) {
  std::vector<uint8_t> input;
  if (args.command == "sign") {
    input = read_file(args.words[0], mainproc::kTlsMessageMax);
    if (input.size() > mainproc::kTlsMessageMax) {
      throw std::runtime_error(args.words[0] + " is longer than the 800 bytes the device signs");
    }
  } else if (args.command == "restore") {
    input = read_file(args.words[0], mainproc::kKeyStoreSize);
    try {
      mainproc::parse_key_store(input);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(args.words[0] + " is not a key store: " + error.what());
    }
  }
  const bool tls = args.command == "cert" || args.command == "sign";
  auto link = spawn_waiting_for(args, tls ? ChannelId::TlsCrypto : ChannelId::CryptoBackup);
  if (args.command == "cert") {
    std::fputs(mainproc::pem(mainproc::tls_get_certificate(*link, args.key_id, args.timeout)).c_str(), stdout);
  } else if (args.command == "sign") {
    std::string hex;
    for (uint8_t b : mainproc::tls_sign(*link, args.key_id, input, args.timeout)) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", b);
      hex += digits;
    }
    std::printf("%s\n", hex.c_str());
  } else if (args.command == "backup") {
    write_secret_file(args.words[0], mainproc::backup_read(*link, args.timeout));
  } else if (args.command == "restore") {
    mainproc::backup_restore(*link, input, args.timeout);
  } else {
    mainproc::backup_wipe(*link, args.timeout);
  }
  std::fflush(stdout);
  link->stop();
  return 0;
}

}  // namespace mainproc
