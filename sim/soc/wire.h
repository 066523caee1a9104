// USART0's wire to the peer on a stream socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <thread>

namespace sim::soc {

class Soc;

// USART0's wire: the lines shared by the GPIO and USART0 models and the
// socket to the peer, served by a host thread.
class Wire {
 public:
  explicit Wire(Soc& soc) : soc_(soc) {}
  ~Wire();
  // true = high: deasserted.
  bool cts_level() const { return cts_override_ ? *cts_override_ : !present(); }
  bool present() const { return fd_ >= 0 && !hup_ && !write_failed_; }
  // The last read from the socket filled the read-ahead: the peer very likely
  // has more bytes waiting there.
  bool peer_has_more() const { return in_full_; }
  bool accepts_tx() const { return !paused_ && out_.size() < kOutMax; }
  void transmit(uint8_t byte);
  // Lets the socket thread re-poll when what it should wait for has changed (lock held).
  void update_io();

  void drive_cts(std::optional<bool> level) { cts_override_ = level; }
  void pause(bool paused) { paused_ = paused; }
  // Outside the lock.
  void connect(int fd);
  void disconnect();
  // At halt: writes what is queued for the peer, for a short while at most.
  void flush_out();
  // Work in flight that the chip would see and that needs no simulated time:
  // the peer's bytes waiting in the socket while the receiver takes them, the
  // chip's bytes not yet written while the socket has room, a hang-up not yet
  // noticed, or a transfer the socket thread is in the middle of. Virtual
  // time waits while there is any (a host probe).
  bool has_work();

 private:
  static constexpr size_t kOutMax = 4096;
  // A frame and a half of the link: what waits here is on its way in the
  // order the peer wrote it, which the peer can no longer change (a shell
  // frame waits behind all of it), so the read-ahead is kept to what keeps
  // the line busy between two reads. The refill below comes with 0.68 ms of
  // the line still to go, which covers a slow wake-up of the socket thread;
  // a frame's read-ahead (0.45 ms) did not always.
  static constexpr size_t kInMax = 1536;
  // The socket is read again once the backlog is down to this, in one go up
  // to kInMax: the receiver still has bytes to take meanwhile, and refills
  // come by the batch instead of one character at a time.
  static constexpr size_t kInRefill = kInMax / 2;
  // The chip's bytes go to the socket by the batch while the transmitter
  // shifts out more: a send per character would wake the socket thread for
  // every few bytes of a frame. Whatever waits goes as soon as the
  // transmitter stops (the end of a burst, a halt, a held line), so a batch
  // never holds bytes back by more than its own line time (0.46 ms). Half a
  // frame: a frame's bytes cost the socket thread two wake-ups, not eight.
  static constexpr size_t kOutBatch = 512;
  bool want_read() const;
  bool want_write() const;
  void io_loop();
  void signal();

  Soc& soc_;
  int fd_ = -1;
  int event_fd_ = -1;
  bool hup_ = false;
  bool eof_ = false;
  bool write_failed_ = false;
  bool stop_ = false;
  bool polled_read_ = false, polled_write_ = false;
  std::optional<bool> cts_override_;
  bool paused_ = false;
  bool io_busy_ = false;  // the socket thread moves bytes between socket and model
  bool in_full_ = false;
  bool flushing_ = false;  // at halt: every byte goes at once
  uint64_t probe_ = 0;
  std::deque<uint8_t> out_;
  std::thread thread_;
};

}  // namespace sim::soc
