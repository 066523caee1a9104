// USART0's wire.
//
// USART0's far end is the peer on a stream socket. The peer sends only while
// the chip's RTS is asserted (the model stops reading the socket otherwise,
// leaving the bytes in the socket); the chip's CTS is asserted while the peer
// is present, unless the board drives it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "soc_internal.h"
#include "uart.h"
#include "wire.h"

namespace sim::soc {

namespace {

// A thread in io_loop() carries bytes between the peer's descriptor and the model, sleeping in
// poll() on that descriptor and an eventfd. The model queues output with transmit(), and
// update_io() wakes the thread when what it should poll for has changed. State shared by the two
// sides is guarded by soc_.mu, which is released around poll, receive and send so that the model
// can run meanwhile. connect() sets up the state before starting the thread, and disconnect()
// joins it before closing the descriptors.
ssize_t recv_some(int fd, uint8_t* buf, size_t len) {
  ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) n = read(fd, buf, len);
  return n;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that would
// end the process. Descriptors that are not sockets fall back to write().
ssize_t send_some(int fd, const uint8_t* buf, size_t len) {
  ssize_t n = send(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, buf, len);
  return n;
}

// Errors after which the same call can simply be tried again; any other ends that direction of the
// wire.
bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

Wire::~Wire() {
  if (thread_.joinable()) thread_.detach();
}

void Wire::transmit(uint8_t byte) {
  if (fd_ >= 0 && !write_failed_) out_.push_back(byte);
}

// Reading resumes only once the backlog has fallen to kInRefill, while io_loop() then fills up to
// kInMax, so bytes come in batches rather than one system call each.
bool Wire::want_read() const {
  Uart* u = soc_.uarts[0];
  return fd_ >= 0 && !eof_ && u->rts_asserted() && u->peer_backlog() <= kInRefill;
}

// While a character is shifting more may follow, so short output waits to be sent together. A full
// batch, an idle transmitter or a flush releases it.
bool Wire::want_write() const {
  if (fd_ < 0 || write_failed_ || out_.empty()) return false;
  return flushing_ || out_.size() >= kOutBatch || !soc_.uarts[0]->tx_shifting();
}

// The result can be ignored: the eventfd refuses a write only when its counter is full, and then
// it is readable and wakes the thread anyway.
void Wire::signal() {
  if (event_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = write(event_fd_, &one, sizeof one);
  (void)n;
}

// Needs soc_.mu held. It compares with what the thread last polled for, so an unchanged answer
// costs no wake-up.
void Wire::update_io() {
  if (fd_ < 0) return;
  bool r = want_read(), w = want_write();
  if (r != polled_read_ || w != polled_write_) {
    polled_read_ = r;
    polled_write_ = w;
    signal();
  }
}

void Wire::connect(int fd) {
  disconnect();
  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) fatal("USART0's wire: eventfd: %s", strerror(errno));
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    fd_ = fd;
    event_fd_ = efd;
    hup_ = eof_ = write_failed_ = stop_ = io_busy_ = flushing_ = false;
    polled_read_ = polled_write_ = false;
    out_.clear();
    soc_.pump();
  }
  // Started last, because io_loop() copies fd_ and event_fd_ without taking the lock.
  thread_ = std::thread([this] { io_loop(); });
  probe_ = add_host_probe([this] { return has_work(); });
}

// Tells the host probe whether the thread has, or is about to have, something to do, using the
// same conditions io_loop() polls with.
bool Wire::has_work() {
  std::lock_guard<std::mutex> lk(soc_.mu);
  if (fd_ < 0 || stop_) return false;
  // Bytes being received may have left the socket without reaching the model, so poll() alone
  // would show nothing.
  if (io_busy_) return true;
  short events = 0;
  if (want_read()) events |= POLLIN;
  if (want_write()) events |= POLLOUT;
  if (!hup_ && !eof_) events |= POLLRDHUP;
  if (events == 0) return false;
  pollfd p{fd_, events, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & events) return true;
  // poll() reports hang-up and error unasked. They count as work only until the thread has
  // recorded them in hup_.
  return !hup_ && (p.revents & (POLLHUP | POLLERR));
}

// The order matters: the probe goes first, then the thread is told to stop and woken. The join
// happens without soc_.mu, which io_loop() needs to see stop_; holding it would deadlock. Only
// then can the descriptors be closed.
void Wire::disconnect() {
  if (probe_ != 0) remove_host_probe(probe_);
  probe_ = 0;
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    stop_ = true;
    signal();
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    soc_.touch();
    if (fd_ >= 0) close(fd_);
    if (event_fd_ >= 0) close(event_fd_);
    fd_ = event_fd_ = -1;
    out_.clear();
    soc_.pump();
  }
  soc_.after_unlock();
}

// Waits up to about 200 ms for queued output to leave, giving up early if there is no thread or
// writing has failed. It sleeps without the lock so the thread can send. flushing_ stays set on
// return.
void Wire::flush_out() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  {
    std::lock_guard<std::mutex> lk(soc_.mu);
    flushing_ = true;
    update_io();
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(soc_.mu);
      if (out_.empty() || !thread_.joinable() || write_failed_) return;
    }
    if (std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Wire::io_loop() {
  std::vector<uint8_t> buf(kOutMax);
  const int fd = fd_;
  const int efd = event_fd_;
  // Bytes taken from and handed to the peer's socket so far, for the trace.
  uint64_t bytes_in = 0, bytes_out = 0;
  for (;;) {
    pollfd p[2]{};
    {
      std::lock_guard<std::mutex> lk(soc_.mu);
      if (stop_) return;
      polled_read_ = want_read();
      polled_write_ = want_write();
      short events = 0;
      if (polled_read_) events |= POLLIN;
      if (polled_write_) events |= POLLOUT;
      if (!hup_ && !eof_) events |= POLLRDHUP;
      // poll() skips a negative descriptor. With events at 0 it would still report a hang-up, and
      // the loop would spin on one already recorded.
      p[0].fd = events ? fd : -1;
      p[0].events = events;
    }
    p[1].fd = efd;
    p[1].events = POLLIN;
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("USART0's wire: poll: %s", strerror(errno));
    }
    if (p[1].revents & POLLIN) {
      uint64_t v;
      // Reading resets the counter; otherwise the next poll() would return at once.
      ssize_t n = read(efd, &v, sizeof v);
      (void)n;
    }
    if (p[0].fd < 0) continue;
    short re = p[0].revents;
    if (re == 0) continue;
    if (re & POLLIN) {
      size_t room;
      {
        std::lock_guard<std::mutex> lk(soc_.mu);
        size_t backlog = soc_.uarts[0]->peer_backlog();
        room = backlog < kInMax ? kInMax - backlog : 0;
        io_busy_ = room > 0;
      }
      if (room > 0) {
        ssize_t n = recv_some(fd, buf.data(), room);
        // Saved at once, since taking the lock or later calls may change errno.
        int err = errno;
        std::lock_guard<std::mutex> lk(soc_.mu);
        soc_.touch();
        io_busy_ = false;  // the bytes are the model's now
        in_full_ = n > 0 && static_cast<size_t>(n) == room;
        if (n > 0) {
          soc_.uarts[0]->peer_bytes(buf.data(), static_cast<size_t>(n));
          bytes_in += static_cast<uint64_t>(n);
          if (trace_on()) trace_line("W", "in " + std::to_string(bytes_in));
        } else if (n == 0 || !transient(err)) {
          eof_ = true;
          hup_ = true;
        }
        soc_.pump();
      }
    }
    if (re & POLLOUT) {
      size_t len;
      {
        // The bytes stay in out_ until the socket accepts them. transmit() only appends, so the
        // front is unchanged after the unlocked send: if 60 of 100 go out, those 60 are erased and
        // 40 wait for the next round.
        std::lock_guard<std::mutex> lk(soc_.mu);
        len = std::min(out_.size(), buf.size());
        std::copy(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(len), buf.begin());
      }
      if (len > 0) {
        ssize_t n = send_some(fd, buf.data(), len);
        int err = errno;
        std::lock_guard<std::mutex> lk(soc_.mu);
        soc_.touch();
        if (n > 0) {
          out_.erase(out_.begin(), out_.begin() + n);
          bytes_out += static_cast<uint64_t>(n);
          if (trace_on()) trace_line("W", "out " + std::to_string(bytes_out));
        } else if (n < 0 && !transient(err)) {
          write_failed_ = true;  // the peer is gone: what is on the wire is lost
          out_.clear();
        }
        soc_.pump();
      }
    }
    if (re & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
      std::lock_guard<std::mutex> lk(soc_.mu);
      soc_.touch();
      // Stops the request for POLLRDHUP, which would otherwise fire on every poll. A plain hang-up
      // leaves eof_ alone, so bytes still in the socket are read until the receive returns 0.
      hup_ = true;
      if (re & (POLLERR | POLLNVAL)) eof_ = write_failed_ = true;
      soc_.pump();
    }
    // The probe's answer may have changed: an idle CPU need not wait for its
    // next look to let time run on.
    host_activity_changed();
  }
}

}  // namespace sim::soc
