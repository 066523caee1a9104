// The main processor's end of the serial link: the firmware process, the
// handshake, the frame reader and writer, per-channel queues.
#include "mainproc/link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "mainproc/build_info.h"

namespace mainproc {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors handed to the child are first moved up here, so that placing
// them on their target numbers can never overwrite one another.
constexpr int kChildFdBase = 64;

std::string errno_text(int error) { return std::strerror(error); }

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// A descriptor closed when it goes out of scope, unless released.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Moves `fd` to a number at or above kChildFdBase (closing the original).
OwnedFd dup_high(int fd) {
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildFdBase);
  int error = errno;
  ::close(fd);
  if (high < 0) throw LinkError("cannot prepare the firmware's descriptors: " + errno_text(error));
  return OwnedFd(high);
}

void set_buffers(int fd, int size) {
  if (size <= 0) return;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool is_reserved_option(const std::string& arg) {
  for (const char* name : {"--intercom-fd", "--intercom", "--log", "--board"}) {
    size_t n = std::strlen(name);
    if (arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=')) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ ExitStatus --

bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
bool ExitStatus::signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }

std::string ExitStatus::describe() const {
  if (exited()) return "exit code " + std::to_string(code());
  if (signaled()) {
    const char* name = ::strsignal(signal());
    return "killed by signal " + std::to_string(signal()) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "wait status " + std::to_string(raw);
}

// ------------------------------------------------------------- creation --

Link::Link(LinkOptions options) : options_(std::move(options)), start_time_(Clock::now()) {
  hash_ = options_.hash ? *options_.hash : std::string(build_git_hash());
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw LinkError("pipe: " + errno_text(errno));
}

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
  if (path.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto deadline = Clock::now() + options.handshake_timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LinkError("socket: " + errno_text(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return attach(fd, std::move(options));
    }
    int error = errno;
    ::close(fd);
    if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= deadline) {
      throw LinkError("cannot connect to " + path + ": " + errno_text(error));
    }
    std::this_thread::sleep_for(Millis(20));
  }
}

void Link::take_socket(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  set_buffers(fd, options_.socket_buffer);
  fd_ = fd;
}

void Link::start_process() {
  for (const auto& arg : options_.firmware_args) {
    if (is_reserved_option(arg)) {
      throw std::invalid_argument("the firmware option " + arg + " is set by the link itself; use LinkOptions");
    }
  }
  if (options_.intercom_fd < 3 || options_.intercom_fd >= kChildFdBase) {
    throw std::invalid_argument("intercom_fd must be between 3 and 63");
  }
  if (options_.log == LogCapture::File && options_.log_file.empty()) {
    throw std::invalid_argument("LogCapture::File needs a log_file");
  }
  std::string path = options_.firmware.empty() ? default_firmware_path() : options_.firmware;

  std::vector<std::string> args = {path, "--intercom-fd", std::to_string(options_.intercom_fd)};
  if (options_.log == LogCapture::File) {
    // Start from an empty file, so that nothing of an earlier run is read.
    int fd = ::open(options_.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw LinkError("cannot create the log file " + options_.log_file + ": " + errno_text(errno));
    ::close(fd);
    args.insert(args.end(), {"--log", options_.log_file});
  }
  if (!options_.board_socket.empty()) args.insert(args.end(), {"--board", "unix:" + options_.board_socket});
  args.insert(args.end(), options_.firmware_args.begin(), options_.firmware_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw LinkError("socketpair: " + errno_text(errno));
  }
  take_socket(pair[0]);
  set_buffers(pair[1], options_.socket_buffer);
  OwnedFd child_wire = dup_high(pair[1]);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) throw LinkError("cannot open /dev/null: " + errno_text(errno));
  OwnedFd child_null = dup_high(null_fd);
  OwnedFd child_out;
  OwnedFd log_read;
  if (options_.log == LogCapture::Pipe) {
    int log_pipe[2];
    if (::pipe2(log_pipe, O_CLOEXEC) != 0) throw LinkError("pipe: " + errno_text(errno));
    log_read.reset(log_pipe[0]);
    child_out = dup_high(log_pipe[1]);
  }
  int out_fd = options_.log == LogCapture::Discard ? child_null.get() : child_out.get();
  int status_fds[2];
  if (::pipe2(status_fds, O_CLOEXEC) != 0) throw LinkError("pipe: " + errno_text(errno));
  OwnedFd status_read(status_fds[0]);
  OwnedFd status_write(status_fds[1]);

  const int target_wire = options_.intercom_fd;
  const int wire_fd = child_wire.get();
  const int null_in = child_null.get();
  const int status_fd = status_write.get();
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the harness
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);  // the terminal's interrupt key is for the harness, not the firmware
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    // Every source is at kChildFdBase or above, so no dup2 overwrites another.
    bool ok = ::dup2(wire_fd, target_wire) >= 0 && ::dup2(null_in, 0) >= 0;
    if (ok && out_fd >= 0) ok = ::dup2(out_fd, 1) >= 0;
    if (ok) ::execv(argv[0], argv.data());
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
  }
  int fork_error = errno;
  status_write.reset();
  child_wire.reset();
  child_null.reset();
  child_out.reset();
  if (pid < 0) throw LinkError("cannot start the firmware: fork: " + errno_text(fork_error));
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_error) {
    int status;
    ::waitpid(pid, &status, 0);
    throw LinkError("cannot start the firmware " + path + ": " + errno_text(exec_error));
  }
  pid_ = pid;
  reaper_ = std::thread([this] { reaper_loop(); });
  switch (options_.log) {
    case LogCapture::Pipe:
      log_.start_stream(log_read.release(), options_.log_tee_fd);
      break;
    case LogCapture::File:
      log_.start_file(options_.log_file, options_.log_tee_fd);
      break;
    case LogCapture::Inherit:
    case LogCapture::Discard:
      log_.finish();
      break;
  }
}

// ------------------------------------------------------------ handshake --

// Both ends exchange the control string one character at a time. The
// firmware sends its character first and then waits for ours, discarding
// anything else; this side answers each expected character as it arrives, so
// it never sends a byte before the firmware is listening and never sends one
// more than the string (a surplus byte would misalign the first frame).
void Link::handshake() {
  auto deadline = start_time_ + options_.handshake_timeout;
  std::string received;
  for (size_t i = 0; i < hash_.size(); ++i) {
    const char expected = hash_[i];
    for (;;) {
      int left = ms_left(deadline);
      pollfd pfd = {fd_, POLLIN, 0};
      int ready = left > 0 ? ::poll(&pfd, 1, left) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) throw LinkError("handshake: poll: " + errno_text(errno));
      if (ready == 0) {
        std::string what = "handshake failed: ";
        if (received.empty()) {
          what += "no answer from the firmware within " + std::to_string(options_.handshake_timeout.count()) + " ms";
        } else {
          what += "the firmware sent " + quoted(received) + ", mainproc expected " + quoted(hash_) +
                  " (version mismatch: rebuild both or pass the firmware's hash)";
        }
        throw TimeoutError(what + exit_note(Millis(0)));
      }
      char byte;
      ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        throw LinkError(std::string("handshake failed: the firmware closed the link") +
                        (received.empty() ? "" : " after sending " + quoted(received)) + exit_note(Millis(500)));
      }
      received += byte;
      if (byte == expected) break;
    }
    ssize_t sent;
    do {
      sent = ::send(fd_, &expected, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) throw LinkError("handshake failed: cannot write to the firmware: " + errno_text(errno));
  }
}

std::string Link::exit_note(Millis wait) const {
  if (pid_ < 0) return "";
  auto status = wait_exit(wait);
  return status ? " (the firmware ended: " + status->describe() + ")" : "";
}

void Link::start_reader() { reader_ = std::thread([this] { reader_loop(); }); }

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
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return dead_; });
}

void Link::mark_dead(const std::string& reason) {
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
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return peer_ready_[index] || dead_; });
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
  write_bytes(frame, true);
}

std::optional<Bytes> Link::recv(ChannelId channel, Millis timeout) {
  auto index = static_cast<size_t>(channel);
  if (index >= kChannelCount) throw std::invalid_argument("no such channel");
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !queues_[index].empty() || dead_; });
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

// ---------------------------------------------------------------- wire --

void Link::write_bytes(std::span<const uint8_t> bytes, bool whole_frame) {
  std::lock_guard write_lock(write_mutex_);
  if (fd_ < 0) throw LinkError("the link is stopped");
  auto deadline = Clock::now() + options_.send_timeout;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = ms_left(deadline);
      if (left == 0) {
        std::string what = "the firmware took no data for " + std::to_string(options_.send_timeout.count()) + " ms";
        if (whole_frame && done > 0) {
          // The firmware would read the rest of this frame as the start of the
          // next one: the link is misaligned for good.
          mark_dead(what + " (frame cut after " + std::to_string(done) + " bytes)");
        }
        throw TimeoutError(what);
      }
      pollfd pfd = {fd_, POLLOUT, 0};
      ::poll(&pfd, 1, left);
      continue;
    }
    int error = errno;
    std::string what = "the link is broken: " + errno_text(error);
    mark_dead(what);
    throw LinkError(what);
  }
}

void Link::inject(std::span<const uint8_t> bytes) { write_bytes(bytes, false); }

void Link::pause_reading() {
  {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
}

void Link::resume_reading() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void Link::reader_loop() {
  Frame frame{};
  size_t have = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !paused_ || stopping_; });
      if (stopping_) return;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      mark_dead("the link is broken: poll: " + errno_text(errno));
      return;
    }
    if (fds[1].revents != 0) {
      char drain[16];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;  // look at the pause and stop requests again
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::recv(fd_, frame.data() + have, frame.size() - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      std::string reason = n == 0 ? "the firmware closed the link" : "the link is broken: " + errno_text(errno);
      if (pid_ > 0) {
        // The wire closes as the process ends: report how it ended.
        std::unique_lock lock(mutex_);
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
  queues_[channel].emplace_back(payload.begin(), payload.end());
  changed_.notify_all();
}

// -------------------------------------------------------------- process --

void Link::reaper_loop() {
  siginfo_t info{};
  int result;
  do {
    // Learn of the end without reaping, so the pid stays reserved until the
    // status is recorded under the lock that stop() kills under.
    result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = ExitStatus{status};
  mark_dead_locked("the firmware ended: " + exit_status_->describe());
  changed_.notify_all();
}

std::optional<ExitStatus> Link::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::optional<ExitStatus> Link::wait_exit(Millis timeout) const {
  if (pid_ < 0) return std::nullopt;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return exit_status_.has_value(); });
  return exit_status_;
}

ExitStatus Link::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  if (stopped_) return final_status_;
  mark_dead("the link was stopped");
  if (pid_ > 0) {
    {
      std::lock_guard lock(mutex_);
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
    stopping_ = true;
    changed_.notify_all();
  }
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Wakes a sender waiting for room on the wire, so it fails at once.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard write_lock(write_mutex_);
    if (fd_ >= 0) ::close(fd_);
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

Link::~Link() { stop(); }

}  // namespace mainproc
