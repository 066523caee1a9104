// The main processor's end of the serial link: the handshake, the frame
// reader and writer, per-channel queues (the firmware process behind it is
// in link_process.cpp).
#include "mainproc/link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link_internal.h"
#include "mainproc/build_info.h"

namespace mainproc {

namespace {

using Clock = std::chrono::steady_clock;
using link_internal::errno_text;
using link_internal::set_buffers;

// Gives poll a timeout that is never negative, which it would take as waiting forever, and caps it
// at 1000000 ms so that it fits an int. A deadline already passed gives 0.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// A wait the peer hooks hear of, for its whole scope.
class HookedWait {
 public:
  // An fd of -1 announces a wait on something other than a descriptor, such as a condition
  // variable or a sleep. The hooks are kept by reference and must outlive the wait.
  HookedWait(const PeerHooks& hooks, int fd = -1, short events = 0) : hooks_(hooks) {
    if (hooks_.wait_begin) hooks_.wait_begin(fd, events);
  }
  ~HookedWait() {
    if (hooks_.wait_end) hooks_.wait_end();
  }
  // A copy would call wait_end a second time for one wait_begin.
  HookedWait(const HookedWait&) = delete;
  HookedWait& operator=(const HookedWait&) = delete;

 private:
  const PeerHooks& hooks_;
};

}  // namespace

// ------------------------------------------------------------- creation --

Link::Link(LinkOptions options) : options_(std::move(options)), start_time_(Clock::now()) {
  hash_ = options_.hash ? *options_.hash : std::string(build_git_hash());
  // The pipe gets the reader out of its endless poll. Being non-blocking, it lets the reader drain
  // it until empty and keeps a writer from hanging on a full pipe.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw LinkError("pipe: " + errno_text(errno));
}

// The order matters: the handshake reads the socket itself, so the reader thread may start only
// after it, and announcements are frames, which must follow the control string. If a step throws,
// the unique_ptr destroys the link and its destructor stops what was started.
std::unique_ptr<Link> Link::spawn(LinkOptions options) {
  std::unique_ptr<Link> link(new Link(std::move(options)));
  link->start_process();
  link->handshake();
  link->start_reader();
  link->announce_initial();
  return link;
}

std::unique_ptr<Link> Link::attach(int fd, LinkOptions options) {
  std::unique_ptr<Link> link;
  try {
    // This function owns fd from the call on. Until take_socket hands it to the link, a failed
    // construction has to close it here; afterwards stop() does.
    link.reset(new Link(std::move(options)));
  } catch (...) {
    ::close(fd);
    throw;
  }
  link->take_socket(fd);
  link->log_.finish();  // nothing to capture
  link->handshake();
  link->start_reader();
  link->announce_initial();
  return link;
}

std::unique_ptr<Link> Link::connect(const std::string& path, LinkOptions options) {
  sockaddr_un address{};
  // The path must leave room for its closing NUL, which the memcpy below copies along.
  if (path.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto deadline = Clock::now() + options.handshake_timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LinkError("socket: " + errno_text(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The options are moved only on the way out, so a retry still finds them whole. The new link
      // takes its own start time, so time spent connecting does not shorten the handshake.
      return attach(fd, std::move(options));
    }
    // Saved at once, because close may change errno.
    int error = errno;
    ::close(fd);
    // A missing socket file or a refused connection can mean that the listener is not up yet, so
    // these two are tried again every 20 ms until the deadline; other errors end the attempt at
    // once.
    if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= deadline) {
      throw LinkError("cannot connect to " + path + ": " + errno_text(error));
    }
    HookedWait wait(options.peer_hooks);
    std::this_thread::sleep_for(Millis(20));
  }
}

void Link::take_socket(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  set_buffers(fd, options_.socket_buffer);
  if (options_.send_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options_.send_buffer, sizeof options_.send_buffer);
  }
  fd_ = fd;
}

// ------------------------------------------------------------ handshake --

// Both ends exchange the control string one character at a time. The
// firmware sends its character first and then waits for ours, discarding
// anything else; this side answers each expected character as it arrives, so
// it never sends a byte before the firmware is listening and never sends one
// more than the string (a surplus byte would misalign the first frame).
void Link::handshake() {
  // One deadline covers the whole string and runs from the link's construction, so in spawn the
  // start of the process counts against it.
  auto deadline = start_time_ + options_.handshake_timeout;
  std::string received;
  for (size_t i = 0; i < hash_.size(); ++i) {
    const char expected = hash_[i];
    for (;;) {
      int left = ms_left(deadline);
      pollfd pfd = {fd_, POLLIN, 0};
      int ready = 0;
      // With no time left poll is skipped and ready stays 0, which leads into the timeout branch
      // below.
      if (left > 0) {
        HookedWait wait(options_.peer_hooks, fd_, POLLIN);
        ready = ::poll(&pfd, 1, left);
      }
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) throw LinkError("handshake: poll: " + errno_text(errno));
      if (ready == 0) {
        // Silence is a wait that gave up; another hash is no matter of time.
        if (received.empty()) {
          throw TimeoutError("handshake failed: no answer from the firmware within " +
                             std::to_string(options_.handshake_timeout.count()) + " ms" + exit_note(Millis(0)));
        }
        throw LinkError("handshake failed: the firmware sent " + quoted(received) + ", mainproc expected " +
                        quoted(hash_) + " (version mismatch: rebuild both or pass the firmware's hash)" +
                        exit_note(Millis(0)));
      }
      char byte;
      // Bytes are taken singly, so none that follow the control string are swallowed here; they
      // belong to the first frame.
      ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        throw LinkError(std::string("handshake failed: the firmware closed the link") +
                        (received.empty() ? "" : " after sending " + quoted(received)) + exit_note(Millis(500)));
      }
      received += byte;
      // A byte that does not match is kept for the error text but not answered, and the same
      // position waits on. With the string "ab", an arriving "xab" has x passed over, then a and b
      // answered.
      if (byte == expected) break;
    }
    ssize_t sent;
    do {
      sent = ::send(fd_, &expected, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) throw LinkError("handshake failed: cannot write to the firmware: " + errno_text(errno));
    // Handshake bytes count too, so the offsets write_bytes returns are positions in all that was
    // sent: after a string of 7 characters the first frame is at 7.
    ++bytes_written_;
  }
}

// The thread's body uses this link through its pointer, so stop() must join the thread before the
// link goes away.
void Link::start_reader() {
  std::function<void()> body = [this] { reader_loop(); };
  if (options_.peer_hooks.wrap_thread) body = options_.peer_hooks.wrap_thread(std::move(body));
  reader_ = std::thread(std::move(body));
}

void Link::announce_initial() {
  for (ChannelId channel : options_.announce) announce(channel);
}

// ---------------------------------------------------------------- state --

bool Link::alive() const {
  std::lock_guard lock(mutex_);
  return !dead_;
}

std::string Link::dead_reason() const {
  std::lock_guard lock(mutex_);
  return dead_reason_;
}

bool Link::wait_dead(Millis timeout) const {
  // Made before the lock and so destroyed after it: both hooks run without this function holding
  // mutex_.
  HookedWait wait(options_.peer_hooks);
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return dead_; });
}

void Link::mark_dead(const std::string& reason) {
  // Takes mutex_ itself, so code already holding it must call mark_dead_locked instead and notify
  // the waiters on its own.
  std::lock_guard lock(mutex_);
  mark_dead_locked(reason);
  changed_.notify_all();
}

// The first reason stays: it is the cause, what follows are consequences.
void Link::mark_dead_locked(const std::string& reason) {
  if (!dead_) {
    dead_ = true;
    dead_reason_ = reason;
  }
}

// ------------------------------------------------------------- channels --

void Link::announce(ChannelId channel) {
  if (static_cast<unsigned>(channel) >= static_cast<unsigned>(ChannelId::Meta)) {
    throw std::invalid_argument("only channels Input to Debug can be announced");
  }
  {
    // The lock is dropped before the write, since write_bytes may call mark_dead, which takes the
    // same mutex. The flag is set only after the frame went out, so a failed write leaves the
    // channel unannounced.
    std::lock_guard lock(mutex_);
    if (dead_) throw LinkError("the link is dead: " + dead_reason_);
  }
  Frame frame = encode_frame(ChannelId::Meta, meta_channel_ready(channel));
  write_bytes(frame, true);
  std::lock_guard lock(mutex_);
  announced_[static_cast<size_t>(channel)] = true;
}

bool Link::announced(ChannelId channel) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(channel) < kChannelCount && announced_[static_cast<size_t>(channel)];
}

bool Link::peer_ready(ChannelId channel) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(channel) < kChannelCount && peer_ready_[static_cast<size_t>(channel)];
}

std::vector<ChannelId> Link::peer_ready_channels() const {
  std::lock_guard lock(mutex_);
  std::vector<ChannelId> ready;
  for (size_t i = 0; i < kChannelCount; ++i) {
    if (peer_ready_[i]) ready.push_back(static_cast<ChannelId>(i));
  }
  return ready;
}

bool Link::wait_ready(ChannelId channel, Millis timeout) const {
  auto index = static_cast<size_t>(channel);
  if (index >= kChannelCount) return false;
  HookedWait wait(options_.peer_hooks);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return peer_ready_[index] || dead_; });
  // Reports readiness, not why the wait ended: a link that died first gives false, while a channel
  // announced before the death still gives true.
  return peer_ready_[index];
}

void Link::send(ChannelId channel, std::span<const uint8_t> payload) {
  auto index = static_cast<size_t>(channel);
  if (index >= static_cast<size_t>(ChannelId::Meta)) {
    throw std::invalid_argument("send takes channels Input to Debug; Meta is the link's own (use announce)");
  }
  Frame frame = encode_frame(channel, payload);  // throws for oversized payloads
  {
    std::lock_guard lock(mutex_);
    if (dead_) throw LinkError("the link is dead: " + dead_reason_);
    if (!peer_ready_[index]) {
      throw std::logic_error(std::string("the firmware has not announced channel ") + channel_name(channel) +
                             "; wait_ready first");
    }
  }
  // This deadline covers the waits for a turn and for room together; write_bytes then starts a
  // timeout of its own, so a send can last longer than send_timeout.
  const auto deadline = Clock::now() + options_.send_timeout;
  // Each pass takes the turn, waits for room and then either keeps the turn and leaves the loop,
  // or gives it back to a frame of lane Ahead and queues again.
  for (;;) {
    size_t served_before = 0;
    bool ahead_before = false;
    {
      std::unique_lock turn(turn_mutex_);
      // Counted before the wait, as next_turn picks only channels with a waiting sender and would
      // otherwise pass this one by. It is a count because several threads may send on one channel.
      ++turn_waiting_[index];
      HookedWait wait(options_.peer_hooks);
      const bool mine = turn_changed_.wait_until(turn, deadline, [&] { return !turn_taken_ && next_turn() == index; });
      --turn_waiting_[index];
      if (!mine) {
        // With this sender gone the next turn may fall to another channel, whose sender has to be
        // woken to notice.
        turn_changed_.notify_all();
        throw TimeoutError("no turn on the wire for " + std::to_string(options_.send_timeout.count()) + " ms");
      }
      // The flag holds the turn after turn_mutex_ is released, so others can queue up during the
      // wait for room. The old values are kept in case the turn is handed back.
      turn_taken_ = true;
      served_before = last_served_;
      ahead_before = ahead_last_;
      // A frame of lane Ahead leaves last_served_ alone, so the rotation of the other lane
      // continues where it was.
      ahead_last_ = channel_lane(channel) == Lane::Ahead;
      if (!ahead_last_) last_served_ = index;
    }
    // The frame is written once the wire has taken what waits in the socket,
    // and the turn is looked at again then: a frame of lane Ahead that came
    // meanwhile goes first, and this one goes next, its turn kept.
    await_room(deadline);
    std::lock_guard turn(turn_mutex_);
    // Stepping back restores the state from before the turn. Say last_served_ was 2 and channel 3
    // of lane Turn steps back: it is 2 again, the Ahead frame goes and sets ahead_last_, and the
    // search in lane Turn starts at 3 once more. On that pass ahead_first is false, so the frame
    // is not put off a second time.
    if (channel_lane(channel) == Lane::Ahead || !ahead_first(ahead_before)) break;
    last_served_ = served_before;
    ahead_last_ = ahead_before;
    turn_taken_ = false;
    turn_changed_.notify_all();
  }
  // A destructor frees the turn, so it is also given up when write_bytes throws; otherwise every
  // later sender would wait out its timeout.
  struct TurnEnd {
    Link& link;
    ~TurnEnd() {
      std::lock_guard turn(link.turn_mutex_);
      link.turn_taken_ = false;
      link.turn_changed_.notify_all();
    }
  } turn_end{*this};
  const uint64_t offset = write_bytes(frame, true);
  // Reached only when the whole frame was written, so failed sends are not counted.
  std::lock_guard lock(mutex_);
  ++counts_[index].sent;
  counts_[index].last_sent_offset = offset;
}

std::optional<Bytes> Link::recv(ChannelId channel, Millis timeout) {
  auto index = static_cast<size_t>(channel);
  if (index >= kChannelCount) throw std::invalid_argument("no such channel");
  std::unique_lock lock(mutex_);
  if (timeout.count() > 0) {
    HookedWait wait(options_.peer_hooks);
    changed_.wait_for(lock, timeout, [&] { return !queues_[index].empty() || dead_; });
  }
  // The queue is looked at before the link's state, so payloads that came before a failure can
  // still be fetched. Nothing returned means a timeout or a dead link. With a timeout of zero the
  // call does not wait for a payload.
  if (queues_[index].empty()) return std::nullopt;
  Bytes payload = std::move(queues_[index].front());
  queues_[index].pop_front();
  return payload;
}

size_t Link::queued(ChannelId channel) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(channel) < kChannelCount ? queues_[static_cast<size_t>(channel)].size() : 0;
}

size_t Link::frames_received() const {
  std::lock_guard lock(mutex_);
  return frames_received_;
}

// Searches in a circle from the channel after last_served_, which itself comes last, so no channel
// of a lane is served twice while another there waits. kChannelCount means none waits. turn_mutex_
// must be held.
size_t Link::next_waiting(Lane lane) const {
  for (size_t step = 1; step <= kChannelCount; ++step) {
    const size_t index = (last_served_ + step) % kChannelCount;
    if (channel_lane(static_cast<ChannelId>(index)) == lane && turn_waiting_[index] != 0) return index;
  }
  return kChannelCount;
}

// While lane Turn has senders waiting, lane Ahead gets no two turns in a row, so it cannot starve
// them.
bool Link::ahead_first(bool ahead_last) const { return !ahead_last && next_waiting(Lane::Ahead) != kChannelCount; }

// Lane Ahead first unless it had the last frame, then the turn, then lane
// Ahead again.
size_t Link::next_turn() const {
  if (ahead_first(ahead_last_)) return next_waiting(Lane::Ahead);
  const size_t index = next_waiting(Lane::Turn);
  return index != kChannelCount ? index : next_waiting(Lane::Ahead);
}

Link::ChannelCounts Link::counts(ChannelId channel) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(channel) < kChannelCount ? counts_[static_cast<size_t>(channel)] : ChannelCounts{};
}

// ---------------------------------------------------------------- wire --

// Waits until the socket holds less than a frame (a stream socket is
// writable at a quarter of its send buffer, which is less than a frame's
// share of it), or the deadline passes: the write that follows says which.
void Link::await_room(Clock::time_point deadline) {
  // stop() closes fd_ under the same mutex, so the descriptor cannot be closed while it is polled
  // here.
  std::lock_guard write_lock(write_mutex_);
  if (fd_ < 0) return;
  pollfd pfd = {fd_, POLLOUT, 0};
  // A look without waiting comes first, so the hooks are told of a wait only if there is one.
  if (::poll(&pfd, 1, 0) != 0) return;
  HookedWait wait(options_.peer_hooks, fd_, POLLOUT);
  while (::poll(&pfd, 1, ms_left(deadline)) < 0 && errno == EINTR) {
  }
}

uint64_t Link::write_bytes(std::span<const uint8_t> bytes, bool whole_frame) {
  // Held until the last byte, so frames from different threads, announcements included, do not mix
  // on the wire.
  std::lock_guard write_lock(write_mutex_);
  if (fd_ < 0) throw LinkError("the link is stopped");
  const uint64_t offset = bytes_written_;
  auto deadline = Clock::now() + options_.send_timeout;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT leaves the waiting to the poll below, which keeps the deadline; MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      bytes_written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = ms_left(deadline);
      // A timeout before the first byte leaves the stream aligned, so the link stays alive and a
      // later send may succeed.
      if (left == 0) {
        std::string what = "the firmware took no data for " + std::to_string(options_.send_timeout.count()) + " ms";
        if (whole_frame && done > 0) {
          // The firmware would read the rest of this frame as the start of the
          // next one: the link is misaligned for good.
          mark_dead(what + " (frame cut after " + std::to_string(done) + " bytes)");
        }
        throw TimeoutError(what);
      }
      // The result of this poll is not needed: the loop tries to send again and finds out there.
      pollfd pfd = {fd_, POLLOUT, 0};
      HookedWait wait(options_.peer_hooks, fd_, POLLOUT);
      ::poll(&pfd, 1, left);
      continue;
    }
    int error = errno;
    std::string what = "the link is broken: " + errno_text(error);
    mark_dead(what);
    throw LinkError(what);
  }
  return offset;
}

// Puts raw bytes on the wire without framing, turn or readiness check. Because they are not a
// whole frame, a timeout partway does not mark the link dead.
void Link::inject(std::span<const uint8_t> bytes) { write_bytes(bytes, false); }

void Link::pause_reading() {
  {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  // The pause flag is set first, so the reader finds it when this byte wakes it from poll.
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
}

void Link::resume_reading() {
  // No byte in the pipe is needed here, since a paused reader waits on changed_ and not in poll.
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void Link::reader_loop() {
  // The frame fills up over as many reads as it takes; have counts the bytes so far and survives
  // pauses and wake-ups.
  Frame frame{};
  size_t have = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A stop overrides a pause, as stop() would otherwise join a thread that never wakes.
      if (paused_ && !stopping_) {
        HookedWait wait(options_.peer_hooks);
        changed_.wait(lock, [this] { return !paused_ || stopping_; });
      }
      if (stopping_) return;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready;
    {
      HookedWait wait(options_.peer_hooks, fd_, POLLIN);
      ready = ::poll(fds, 2, -1);
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      mark_dead("the link is broken: poll: " + errno_text(errno));
      return;
    }
    // The pipe comes before the socket, so a pause takes effect before more data is read.
    if (fds[1].revents != 0) {
      char drain[16];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;  // look at the pause and stop requests again
    }
    if (fds[0].revents == 0) continue;
    // Asks only for what this frame lacks, so bytes of the next one stay in the socket and each
    // frame starts at index 0.
    ssize_t n = ::recv(fd_, frame.data() + have, frame.size() - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      std::string reason = n == 0 ? "the firmware closed the link" : "the link is broken: " + errno_text(errno);
      if (pid_ > 0) {
        // The wire closes as the process ends: report how it ended.
        std::unique_lock lock(mutex_);
        // If no exit status arrives within 500 ms, the plain reason stands.
        changed_.wait_for(lock, Millis(500), [this] { return exit_status_.has_value() || stopping_; });
        if (exit_status_) reason = "the firmware ended: " + exit_status_->describe();
      }
      mark_dead(reason);
      return;
    }
    have += static_cast<size_t>(n);
    if (have < frame.size()) continue;
    have = 0;
    bool dead;
    {
      std::lock_guard lock(mutex_);
      dead = dead_;
    }
    // After a failure the bytes are still taken off the wire, so the firmware
    // never stalls on this side, but they mean nothing any more.
    if (!dead) handle_frame(frame);
  }
}

void Link::handle_frame(const Frame& frame) {
  FrameError error = validate_frame(frame);
  if (error != FrameError::None) {
    char header[96];
    std::snprintf(header, sizeof header, "channel %u, size %u, check 0x%04X, computed 0x%04X", frame_channel(frame),
                  frame_data_size(frame), frame_stored_check(frame), frame_computed_check(frame));
    // One bad frame ends the link for good: the reader still empties the socket but handles no
    // further frame.
    mark_dead(std::string("framing error: received a frame with ") + frame_error_text(error) + " (" + header + ")");
    return;
  }
  auto channel = frame_channel(frame);
  auto payload = frame_payload(frame);
  if (channel == static_cast<uint8_t>(ChannelId::Meta)) {
    auto meta = parse_meta(payload);
    if (!meta) {
      mark_dead("protocol error: a Meta message of " + std::to_string(payload.size()) + " bytes (" +
                hex_string(payload) + ")");
      return;
    }
    std::lock_guard lock(mutex_);
    ++frames_received_;
    if (meta->type == kMetaTypeChannelReady) {
      // The channel number comes from the peer and is checked before it becomes an index. mutex_
      // is already held, hence the locked variant.
      if (meta->channel >= static_cast<uint8_t>(ChannelId::Meta)) {
        mark_dead_locked("protocol error: ChannelReady for channel " + std::to_string(meta->channel));
      } else {
        peer_ready_[meta->channel] = true;
      }
    }
    // Other Meta types carry nothing this side knows; they are ignored.
    changed_.notify_all();
    return;
  }
  std::lock_guard lock(mutex_);
  ++frames_received_;
  ++counts_[channel].received;
  // The payload is copied out, because reader_loop fills the same frame buffer again.
  queues_[channel].emplace_back(payload.begin(), payload.end());
  // Waiters for payloads, readiness and the link's death share this condition variable, so all are
  // woken and each tests its own condition.
  changed_.notify_all();
}

// ------------------------------------------------------------------ stop --

ExitStatus Link::stop() {
  // Held throughout, so a second caller waits for the first to finish and then gets the same
  // status.
  std::lock_guard stop_lock(stop_mutex_);
  if (stopped_) return final_status_;
  // Marked first, so waiting receivers give up at once and a link still alive records the stop as
  // its reason, not the exit that follows.
  mark_dead("the link was stopped");
  if (pid_ > 0) {
    {
      std::lock_guard lock(mutex_);
      // Checked under the lock, so a process whose end is already recorded gets no signal; its
      // number could by then belong to another.
      if (!exit_status_) ::kill(pid_, SIGTERM);
    }
    if (!wait_exit(options_.stop_grace)) {
      std::lock_guard lock(mutex_);
      if (!exit_status_) ::kill(pid_, SIGKILL);
    }
    if (reaper_.joinable()) reaper_.join();
  }
  {
    std::lock_guard lock(mutex_);
    // Set before the byte is written below, so the reader sees it on waking.
    stopping_ = true;
    changed_.notify_all();
  }
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Wakes a sender waiting for room on the wire, so it fails at once.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // The reader uses fd_ without write_mutex_, so it must be gone before the descriptor is closed.
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard write_lock(write_mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Later writes find -1 and throw, instead of reaching an unrelated file that was given the
    // same number.
    fd_ = -1;
  }
  log_.finish();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  stopped_ = true;
  final_status_ = exit_status_.value_or(ExitStatus{});
  return final_status_;
}

// The threads must be joined before the members they use are destroyed, and destroying a
// std::thread that is still joinable would terminate the program.
Link::~Link() { stop(); }

}  // namespace mainproc
