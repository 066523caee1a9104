#include "sim/unix_listener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sim {
namespace {

// The abstract address a checking connection comes from: the prefix, then
// the checking process and a count of its checks.
constexpr char kProbePrefix[] = "board-socket-check/";

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device file";
  return "something other than a socket";
}

// Connects to the socket at `path` from an address that marks the connection
// as a check. An empty answer: no process listens there.
std::string who_listens(const std::string& path, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot check the socket there: ") + strerror(errno);
  static std::atomic<unsigned> checks{0};
  const std::string name = kProbePrefix + std::to_string(getpid()) + "/" + std::to_string(checks++);
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  memcpy(own.sun_path + 1, name.data(), name.size());
  // Unmarked, the check still works; a listener then sees one more peer that leaves at once.
  (void)bind(fd, reinterpret_cast<sockaddr*>(&own),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
  const sockaddr_un addr = address_of(path);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (result != 0 && errno == EINTR);
  const int e = errno;
  std::string answer;
  if (result == 0 || e == EAGAIN || e == EINPROGRESS) {
    // EAGAIN: the listener's queue is full, which a live one drains.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = result == 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    answer = known ? "process " + std::to_string(peer.pid) + " listens there" : "a process listens there";
  } else if (e == EPROTOTYPE) {
    answer = "a process uses the socket there";  // bound, of another type
  } else if (e != ECONNREFUSED) {
    answer = std::string("cannot check the socket there: ") + strerror(e);
  }
  close(fd);
  return answer;
}

bool is_check(int fd) {
  sockaddr_un peer{};
  socklen_t size = sizeof peer;
  const size_t prefix = sizeof kProbePrefix - 1;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  return size >= offsetof(sockaddr_un, sun_path) + 1 + prefix && peer.sun_path[0] == '\0' &&
         memcmp(peer.sun_path + 1, kProbePrefix, prefix) == 0;
}

}  // namespace

bool unix_path_usable(const std::string& path, int type, const std::string& what, std::string* error) {
  if (!unix_path_fits(path)) {
    *error = what + " path too long: " + path;
    return false;
  }
  const std::string refused = "cannot listen on " + path + " (the " + what + "): ";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Nothing there: the folder it goes in must be.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (errno == ENOENT && stat(folder.c_str(), &st) == 0) return true;
    *error = refused + strerror(errno);
    return false;
  }
  std::string reason;
  if (!S_ISSOCK(st.st_mode)) {
    reason = std::string(kind_of(st.st_mode)) + " is there, and only a socket that no process listens on is replaced";
  } else {
    reason = who_listens(path, type);
  }
  if (reason.empty()) return true;
  *error = refused + reason;
  return false;
}

int listen_unix(const std::string& path, int type, int backlog, const std::string& what, std::string* error) {
  if (!unix_path_usable(path, type, what, error)) return -1;
  const sockaddr_un addr = address_of(path);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "cannot make the " + what + ": " + std::string(strerror(errno));
    return -1;
  }
  // What is left there is a socket nobody listens on.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot replace the socket " + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int accept_peer(int fd) {
  for (;;) {
    const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0 || !is_check(peer)) return peer;
    close(peer);
  }
}

}  // namespace sim
