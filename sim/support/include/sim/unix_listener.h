// Listening Unix-domain sockets for the board's host-side doors (the link,
// the air, the board endpoint).
//
// A door's path is the user's to give, and what is there stays the user's: a
// socket is put only where there is nothing, or in the place of a socket that
// no process listens on any more (a connect to it is refused, as to the
// sockets an ended board leaves behind). A regular file, a folder, a link, a
// socket that a live process listens on: the path is refused and left as it
// is.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace sim {

// Whether `path` fits a Unix-domain socket address.
inline bool unix_path_fits(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

// Whether a door of `type` (SOCK_STREAM, SOCK_SEQPACKET) may listen on
// `path`; false when it may not, and *error says why, naming the door as
// `what` ("board socket path too long: PATH", "cannot listen on PATH (the
// board socket): a regular file is there", "...: process 1234 listens
// there"). Nothing at `path` is changed.
bool unix_path_usable(const std::string& path, int type, const std::string& what, std::string* error);

// A socket of `type` listening on `path` with room for `backlog` peers, where
// unix_path_usable allows it (a socket left there is replaced). -1 when it
// cannot, and *error says why ("cannot make the board socket: ...", "cannot
// listen on PATH: ..." and unix_path_usable's reasons).
int listen_unix(const std::string& path, int type, int backlog, const std::string& what, std::string* error);

// The next peer of the listening socket `fd`, as accept4(SOCK_CLOEXEC) gives
// it (-1 and errno on failure; EAGAIN from a non-blocking `fd` with no peer
// waiting). The connection of another board that only checked whether the
// path is in use is closed and skipped, so that checking never costs a
// listener its peer.
int accept_peer(int fd);

}  // namespace sim
