// A listening Unix-domain socket for the board's host-side doors (the link,
// the air, the board endpoint).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sim {

// Whether `path` fits a Unix-domain socket address.
inline bool unix_path_fits(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

// A socket of `type` (SOCK_STREAM, SOCK_SEQPACKET) listening on `path` with
// room for `backlog` peers; a socket file left at `path` is removed first.
// -1 when it cannot, and *error says why, naming the socket as `what`
// ("board socket path too long: ...", "cannot make the board socket: ...",
// "cannot listen on PATH: ...").
inline int listen_unix(const std::string& path, int type, int backlog, const std::string& what, std::string* error) {
  if (!unix_path_fits(path)) {
    *error = what + " path too long: " + path;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "cannot make the " + what + ": " + std::string(strerror(errno));
    return -1;
  }
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace sim
