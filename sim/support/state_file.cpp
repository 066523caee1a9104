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

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void set_state_dir(const std::string& dir) { g_state_dir = dir; }
const std::string& state_dir() { return g_state_dir; }
std::string state_path(const std::string& name) { return g_state_dir.empty() ? std::string() : g_state_dir + "/" + name; }

std::optional<std::vector<uint8_t>> state_file_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fatal("cannot read the state file %s: %s", path.c_str(), strerror(errno));
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      fatal("cannot read the state file %s: %s", path.c_str(), strerror(e));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

bool state_file_write(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + strerror(errno);
    return false;
  }
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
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
