// The air's peer: `--air unix:PATH` listens on a SOCK_SEQPACKET socket; one
// peer at a time is the network the station has joined. Each message is one
// Ethernet frame (no check sequence), both ways. A second peer that connects
// while one is there is closed at once. Without a peer, frames go nowhere.
//
// In virtual time the socket counts as host work while a frame from the peer
// waits in it or is being handed to the radio, so the clock never passes a
// frame in flight.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/cortex_m.h"
#include "sim/nwp_wifi.h"
#include "sim/unix_listener.h"

namespace sim::nwp::wifi {
namespace {

// An Ethernet II frame without check sequence: a header of 14 bytes, at most
// 1500 bytes of data (and room for a VLAN tag).
constexpr size_t kMinFrame = 14;
constexpr size_t kMaxFrame = 1518;

struct Peer {
  std::mutex mutex;
  int listen_fd = -1;
  int fd = -1;
  bool handling = false;  // a frame taken off the socket, not yet handed on
};

Peer& peer() {
  static Peer* p = new Peer;
  return *p;
}

bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void to_peer(const uint8_t* frame, size_t length) {
  Peer& p = peer();
  std::lock_guard lk(p.mutex);
  if (p.fd < 0) return;
  // The air does not wait for a slow listener: a frame it has no room for is lost.
  (void)send(p.fd, frame, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void close_peer() {
  Peer& p = peer();
  std::lock_guard lk(p.mutex);
  if (p.fd >= 0) close(p.fd);
  p.fd = -1;
}

void serve() {
  Peer& p = peer();
  uint8_t frame[kMaxFrame + 1];
  for (;;) {
    pollfd fds[2] = {{p.listen_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lk(p.mutex);
      fds[1].fd = p.fd;
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      sim::fatal("the air's socket: poll: %s", strerror(errno));
    }
    if (fds[0].revents & POLLIN) {
      int fd = sim::accept_peer(p.listen_fd);
      if (fd >= 0) {
        std::lock_guard lk(p.mutex);
        if (p.fd < 0) {
          p.fd = fd;
        } else {
          close(fd);  // one peer at a time
        }
      }
    }
    if (fds[1].fd < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    {
      std::lock_guard lk(p.mutex);
      p.handling = true;
    }
    ssize_t n = recv(fds[1].fd, frame, sizeof frame, MSG_DONTWAIT | MSG_TRUNC);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      close_peer();
    } else if (n > 0) {
      air_intake(frame, static_cast<size_t>(n));
    }
    {
      std::lock_guard lk(p.mutex);
      p.handling = false;
    }
    sim::host_activity_changed();
  }
}

}  // namespace

bool air_intake(const uint8_t* message, size_t length) {
  // A message cut by the buffer (MSG_TRUNC gives its real length) or too short
  // to hold a header is not a frame.
  if (length < kMinFrame || length > kMaxFrame) return false;
  air_receive(message, length);
  return true;
}

bool air_listen(const std::string& path, std::string* error) {
  const int fd = sim::listen_unix(path, SOCK_SEQPACKET, 2, "air socket", error);
  if (fd < 0) return false;
  // The serving thread polls it with its peer: a taking that finds only
  // another board's check must not block.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  peer().listen_fd = fd;
  air_set_sink(to_peer);
  sim::add_host_probe([] {
    Peer& p = peer();
    int peer_fd;
    {
      std::lock_guard lk(p.mutex);
      if (p.handling) return true;
      peer_fd = p.fd;
    }
    return readable(peer_fd);
  });
  std::thread(serve).detach();
  return true;
}

bool air_peer_connected() {
  std::lock_guard lk(peer().mutex);
  return peer().fd >= 0;
}

}  // namespace sim::nwp::wifi
