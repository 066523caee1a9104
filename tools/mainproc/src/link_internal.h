// What the two halves of Link's implementation share (link.cpp: the
// protocol; link_process.cpp: the firmware process).
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <string>

namespace mainproc::link_internal {

inline std::string errno_text(int error) { return std::strerror(error); }

inline void set_buffers(int fd, int size) {
  if (size <= 0) return;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace mainproc::link_internal
