// The main processor's end of the serial link to the co-processor.
//
// A Link owns the link for the firmware's whole life, as the real main
// processor does: it starts the firmware with one end of a socketpair as its
// USART0 wire (so the peer is present from reset), answers the handshake with
// the firmware's git hash, announces the channels it wants data on, and then
// exchanges whole 1024-byte frames. A reader thread validates every frame and
// queues its payload per channel. The link cannot be brought up twice within
// one firmware run; after any failure it is dead for good.
//
// Every wait takes a timeout, so that a broken firmware fails a test instead
// of hanging it.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mainproc/serial_log.h"
#include "mainproc/wire.h"

namespace mainproc {

using Millis = std::chrono::milliseconds;

// The link cannot do what was asked: it failed to come up, it is dead, or
// the firmware broke the protocol.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait ran out before the awaited thing happened.
class TimeoutError : public LinkError {
 public:
  using LinkError::LinkError;
};

// How the firmware process ended (a wait status).
struct ExitStatus {
  int raw = 0;
  bool exited() const;
  int code() const;  // exit code when exited(), else -1
  bool signaled() const;
  int signal() const;            // terminating signal when signaled(), else 0
  std::string describe() const;  // "exit code 3", "killed by signal 15 (Terminated)"
};

enum class LogCapture {
  Pipe,     // the firmware's standard output (its default log) into a pipe
  File,     // --log FILE, followed while the firmware writes it
  Inherit,  // the firmware writes to our standard output; nothing captured
  Discard,  // the firmware's standard output to /dev/null
};

// For a firmware on a simulated board in this process that runs in virtual
// time: the link tells the board when it waits for the firmware, so that the
// board's clock only moves on while this side has nothing left to do. Every
// member may be empty (a firmware in another process needs none).
struct PeerHooks {
  // Called on the starting thread for each thread the link starts; returns
  // the body that thread runs, so that the board can count the thread from
  // before it is scheduled.
  std::function<std::function<void()>(std::function<void()>)> wrap_thread;
  // Around each wait, on the waiting thread: for the wire (`fd` ready for
  // poll's `events`) or for another thread of the link or for time (fd -1).
  std::function<void(int fd, short events)> wait_begin;
  std::function<void()> wait_end;
};

struct LinkOptions {
  std::string firmware;                    // executable; empty: default_firmware_path()
  std::vector<std::string> firmware_args;  // further firmware options (not --intercom*, --log, --board)
  std::optional<std::string> hash;         // handshake control string; nullopt: build_git_hash()

  LogCapture log = LogCapture::Pipe;
  std::string log_file;  // for LogCapture::File
  int log_tee_fd = -1;   // a copy of every captured log byte goes here (e.g. 2)

  std::string board_socket;  // passed as --board unix:PATH when not empty
  // The firmware's standard error goes to this descriptor (a copy of it is
  // handed over; the caller keeps its own). -1: ours, inherited.
  int stderr_fd = -1;

  // Channels announced right after the handshake. The firmware sends data on
  // a channel only once it has been announced.
  std::vector<ChannelId> announce = {
      ChannelId::Input, ChannelId::WifiControl,  ChannelId::WifiData,  ChannelId::StatusLights, ChannelId::Cli,
      ChannelId::Ble,   ChannelId::CryptoBackup, ChannelId::TlsCrypto, ChannelId::Matter,       ChannelId::SlInfo};

  Millis handshake_timeout{3000};  // from the start of the firmware to the last hash character
  Millis send_timeout{2000};       // for one frame to enter the wire
  Millis stop_grace{1000};         // between SIGTERM and SIGKILL in stop()

  int intercom_fd = 3;  // descriptor number of the wire in the firmware (3..63)
  // Socket buffer size on both ends (the kernel doubles it): small buffers
  // make a reader that stops reading felt within a few frames, as a UART's
  // flow control would. 0 keeps the system's default.
  int socket_buffer = 16384;
  // The send buffer of this side's end (SO_SNDBUF; 0 keeps socket_buffer).
  // Small, so that frames wait on this side, where senders take turns, and
  // not in the socket in the order written: a stream socket is writable at a
  // quarter of it, which is less than a frame, and send() writes a frame only
  // then.
  int send_buffer = 2 * static_cast<int>(kFrameSize);

  PeerHooks peer_hooks;
};

class Link {
 public:
  // Starts the firmware and brings the link up (handshake, announcements).
  // Throws LinkError when the firmware cannot be started, exits, or does not
  // complete the handshake in time. The firmware is killed when the calling
  // thread ends, so call it from a thread that outlives the Link (a test's
  // main thread).
  static std::unique_ptr<Link> spawn(LinkOptions options);
  // Takes over `fd`, a connected stream socket to a firmware already running
  // (or a test's fake), and brings the link up. No process is managed.
  static std::unique_ptr<Link> attach(int fd, LinkOptions options);
  // Connects to a firmware started with --intercom unix:PATH and brings the
  // link up; retries the connection until the handshake timeout.
  static std::unique_ptr<Link> connect(const std::string& path, LinkOptions options);

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();  // stop()

  const LinkOptions& options() const { return options_; }
  const std::string& hash() const { return hash_; }

  // ---- link state
  bool alive() const;
  // Why the link died ("" while alive).
  std::string dead_reason() const;
  // Waits until the link is dead; true when it is.
  bool wait_dead(Millis timeout) const;

  // ---- channels
  // Announces ChannelReady for `channel` (Input..Debug) to the firmware.
  void announce(ChannelId channel);
  bool announced(ChannelId channel) const;   // by this side
  bool peer_ready(ChannelId channel) const;  // announced by the firmware
  std::vector<ChannelId> peer_ready_channels() const;
  // Waits until the firmware has announced `channel`; false on timeout or
  // when the link died first.
  bool wait_ready(ChannelId channel, Millis timeout) const;

  // Sends one frame with `payload` (0..1019 bytes). Senders of different
  // channels take turns, channel by channel (the one after the channel
  // served last first), and a frame is written once the socket holds less
  // than a frame, the turn chosen then: a frame waits for at most one frame
  // of each other channel with a sender waiting, however fast one channel
  // sends. A channel of lane Ahead (the shell's, Cli) goes ahead of the turn,
  // never twice running while another channel waits, as at the firmware's
  // transmit gate (channel_lane).
  // Throws std::invalid_argument for a payload that does not fit or for
  // channel Meta (use announce), std::logic_error when the firmware has not
  // announced the channel (frames sent earlier would be dropped), LinkError
  // when the link is dead, TimeoutError when the frame did not enter the wire
  // within send_timeout (a partly written frame kills the link).
  void send(ChannelId channel, std::span<const uint8_t> payload);
  void send(ChannelId channel, std::string_view payload) { send(channel, as_bytes(payload)); }

  // The next payload received on `channel`; nullopt on timeout, or at once
  // when the link is dead and nothing is queued.
  std::optional<Bytes> recv(ChannelId channel, Millis timeout);
  size_t queued(ChannelId channel) const;
  // Frames received and accepted so far, Meta included.
  size_t frames_received() const;
  // This side's frames on one channel so far, to line them up with a trace
  // of the firmware: frames sent and received, and where the last one sent
  // began on the wire (the bytes this side had written before it since the
  // link began, the handshake's included).
  struct ChannelCounts {
    size_t sent = 0;
    size_t received = 0;
    uint64_t last_sent_offset = 0;
  };
  ChannelCounts counts(ChannelId channel) const;

  // ---- fault injection
  // Writes `bytes` to the wire as they are (whole, partial or several
  // frames), without any check of the channel or the link state.
  void inject(std::span<const uint8_t> bytes);
  void inject(const Frame& frame) { inject(std::span<const uint8_t>(frame.data(), frame.size())); }
  // Stops taking bytes off the wire, so the firmware's transmissions stall
  // (as a main processor that deasserts RTS); resume_reading() goes on.
  void pause_reading();
  void resume_reading();

  // ---- firmware process
  pid_t pid() const { return pid_; }  // -1 for attach/connect
  SerialLog& log() { return log_; }
  // The exit status once the firmware has ended.
  std::optional<ExitStatus> exit_status() const;
  // Waits for the firmware to end by itself (nullopt at once when no
  // process is managed).
  std::optional<ExitStatus> wait_exit(Millis timeout) const;
  // Ends the firmware (SIGTERM, SIGKILL after stop_grace), reaps it, closes
  // the wire and stops every thread. Safe to call more than once. Returns the
  // exit status (a zero status for attach/connect).
  ExitStatus stop();

 private:
  explicit Link(LinkOptions options);
  void start_process();
  void take_socket(int fd);
  void handshake();
  void start_reader();
  void announce_initial();
  void reader_loop();
  void reaper_loop();
  void handle_frame(const Frame& frame);
  void mark_dead(const std::string& reason);
  // The same with mutex_ held; the caller notifies.
  void mark_dead_locked(const std::string& reason);
  // Returns the wire offset of the bytes' first byte.
  uint64_t write_bytes(std::span<const uint8_t> bytes, bool whole_frame);
  void await_room(std::chrono::steady_clock::time_point deadline);
  std::string exit_note(Millis wait) const;

  LinkOptions options_;
  std::string hash_;
  int fd_ = -1;
  pid_t pid_ = -1;
  int wake_[2] = {-1, -1};  // wakes the reader thread for pause and stop
  std::chrono::steady_clock::time_point start_time_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool dead_ = false;
  std::string dead_reason_;
  bool stopping_ = false;
  bool paused_ = false;
  std::optional<ExitStatus> exit_status_;
  std::array<bool, kChannelCount> peer_ready_{};
  std::array<bool, kChannelCount> announced_{};
  std::array<std::deque<Bytes>, kChannelCount> queues_;
  size_t frames_received_ = 0;
  std::array<ChannelCounts, kChannelCount> counts_{};
  uint64_t bytes_written_ = 0;  // under write_mutex_

  // The turns of senders: taken while a frame is being written; waiting
  // senders per channel.
  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  bool turn_taken_ = false;
  size_t last_served_ = kChannelCount - 1;  // where the turn stands
  bool ahead_last_ = false;                 // the last frame was of lane Ahead
  std::array<unsigned, kChannelCount> turn_waiting_{};
  // The channel whose turn it is among those with senders waiting, or
  // kChannelCount (turn_mutex_ held).
  size_t next_turn() const;
  // A sender of lane Ahead waits and goes ahead of the turn, the last frame
  // having been of lane Ahead or not (turn_mutex_ held).
  bool ahead_first(bool ahead_last) const;
  // The next channel of `lane` with a sender waiting, in turn from the one
  // served last, or kChannelCount (turn_mutex_ held).
  size_t next_waiting(Lane lane) const;

  std::mutex write_mutex_;  // one whole frame at a time on the wire
  std::mutex stop_mutex_;
  bool stopped_ = false;
  ExitStatus final_status_;

  SerialLog log_;
  std::thread reader_;
  std::thread reaper_;
};

}  // namespace mainproc
