// mainproc's key-store commands.
#include "key_store_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The file a backup to `path` replaces: `path` itself, or where its symbolic
// links lead (the links stay links, as with cp). Throws when that is anything
// but a regular file or a new one; `*mode` is the mode of the file there, or
// 0600 for a new one. Every error names `path`, as the user gave it.
std::string backup_target(const std::string& path, mode_t* mode) {
  auto refuse = [&](const std::string& reason) { return std::runtime_error("cannot write " + path + ": " + reason); };
  std::string target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) throw refuse(std::strerror(errno));
      *mode = 0600;
      return target;
    }
    if (S_ISREG(st.st_mode)) {
      *mode = st.st_mode & 07777;
      return target;
    }
    if (!S_ISLNK(st.st_mode)) throw refuse(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    if (links == 40) throw refuse(std::strerror(ELOOP));
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) throw refuse(std::strerror(n < 0 ? errno : ENAMETOOLONG));
    std::string next(buffer.data(), static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    target = next;
  }
}

// Written whole or not at all, through a temporary file beside the target
// and a rename; a new file is readable by the owner only (a key store holds
// plain keys), an existing one keeps its mode.
void write_secret_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  mode_t mode = 0600;
  const std::string target = backup_target(path, &mode);
  std::string temporary = target + ".part-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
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
    input = read_file(args.words[0], mainproc::kCommonFlashSize);
    // A whole common flash holds the region at its start.
    if (input.size() == mainproc::kCommonFlashSize) input.resize(mainproc::kKeyStoreSize);
    if (input.size() != mainproc::kKeyStoreSize) {
      throw std::runtime_error(args.words[0] + " is not a key store: it has " + std::to_string(input.size()) +
                               " bytes, a backup 20480 and a whole common flash 24576");
    }
    try {
      mainproc::parse_key_store(input);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(args.words[0] + " is not a key store: " + error.what());
    }
  }
  if (args.command == "backup") {
    mode_t mode = 0;
    backup_target(args.words[0], &mode);  // refused before the device starts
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
