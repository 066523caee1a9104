// The firmware process behind a Link: its start (the wire, the log and
// /dev/null on their descriptors, fork and exec), how it ended, and the
// thread that reaps it.
#include "mainproc/link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "link_internal.h"
#include "mainproc/build_info.h"

namespace mainproc {

namespace {

using link_internal::errno_text;
using link_internal::set_buffers;

// Descriptors handed to the child are first moved up here, so that placing
// them on their target numbers can never overwrite one another.
constexpr int kChildFdBase = 64;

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

// ---------------------------------------------------------------- start --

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
  OwnedFd child_err;
  if (options_.stderr_fd >= 0) child_err = dup_high(::fcntl(options_.stderr_fd, F_DUPFD_CLOEXEC, 0));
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
  const int err_fd = child_err.get();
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
    if (ok && err_fd >= 0) ok = ::dup2(err_fd, 2) >= 0;
    if (ok) ::execv(argv[0], argv.data());
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
  }
  int fork_error = errno;
  status_write.reset();
  child_wire.reset();
  child_null.reset();
  child_err.reset();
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
    case LogCapture::Pipe: log_.start_stream(log_read.release(), options_.log_tee_fd); break;
    case LogCapture::File: log_.start_file(options_.log_file, options_.log_tee_fd); break;
    case LogCapture::Inherit:
    case LogCapture::Discard: log_.finish(); break;
  }
}

// ------------------------------------------------------------- the end --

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

// How it ended, for an error message (" (the firmware ended: ...)"), or "".
std::string Link::exit_note(Millis wait) const {
  if (pid_ < 0) return "";
  auto status = wait_exit(wait);
  return status ? " (the firmware ended: " + status->describe() + ")" : "";
}

}  // namespace mainproc
