/*
 * Loads and replaces whole state files, with paths built from one process-wide folder. Loading
 * tells three outcomes apart: content, no file (success with an empty optional) and an error text.
 * Writing fills a temporary file beside the target, syncs it and renames it over the target, so
 * the old content stays in place until the new is complete. state_file_read passes a load error to
 * fatal, while the load and write functions hand it to their caller.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/core.h"

namespace sim {
namespace {

std::string g_state_dir;

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void set_state_dir(const std::string& dir) { g_state_dir = dir; }
std::string state_path(const std::string& name) {
  // With no folder set the path is empty; joining would give "/name", in the root folder.
  return g_state_dir.empty() ? std::string() : g_state_dir + "/" + name;
}

bool state_file_load(const std::string& path, std::optional<std::vector<uint8_t>>* bytes, std::string* error) {
  bytes->reset();
  auto refuse = [&](const char* reason) {
    *error = "cannot read the state file " + path + ": " + reason;
    return false;
  };
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A missing file is a success that leaves *bytes empty, whereas a file of zero length gives an
  // empty vector.
  if (fd < 0) return errno == ENOENT ? true : refuse(strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the reason is saved first.
    int e = errno;
    ::close(fd);
    return refuse(strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
  }
  std::vector<uint8_t> content;
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return refuse(strerror(e));
    }
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  ::close(fd);
  *bytes = std::move(content);
  return true;
}

bool state_file_load(const std::string& path, size_t size, const char* what, std::optional<std::vector<uint8_t>>* bytes,
                     std::string* error) {
  if (!state_file_load(path, bytes, error)) return false;
  // A missing file passes whatever `size` is; only content of another length is refused and
  // dropped.
  if (!*bytes || (*bytes)->size() == size) return true;
  *error = "the state file " + path + " has " + std::to_string((*bytes)->size()) + " bytes, but " + what + " has " +
           std::to_string(size);
  bytes->reset();
  return false;
}

std::optional<std::vector<uint8_t>> state_file_read(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes;
  std::string error;
  if (!state_file_load(path, &bytes, &error)) fatal("%s", error.c_str());
  return bytes;
}

bool state_file_write(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  const std::string temp = path + ".new";
  // The device's secrets are in these files (its root key, its key store,
  // bonds): a new file is the owner's only, a file there keeps its mode.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + strerror(errno);
    return false;
  }
  struct stat there {};
  // The mode is set before the first byte is written, and the chain stops at the first failure,
  // whose errno is kept below.
  bool ok = (::stat(path.c_str(), &there) != 0 || ::fchmod(fd, there.st_mode & 07777) == 0) &&
            write_all(fd, data, size) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // If the steps before succeeded, it was the rename that failed and errno is its own; otherwise
    // e already holds the reason.
    if (ok) e = errno;
    *error = "cannot write " + path + ": " + strerror(e);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk before the write counts as done.
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace sim
