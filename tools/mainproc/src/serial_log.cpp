// Capture of the firmware's serial log from a pipe or a followed file.
#include "mainproc/serial_log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mainproc {

namespace {

// Collects the log on a background thread, which appends what it reads to one text that callers
// search or copy under the mutex. Each append and the end of capture wake the waiters in wait_for.
// finish stops the thread through the `stopping_` flag and a byte in the wake pipe, and what was
// already written is still read before the thread ends.
constexpr int kFilePollMs = 10;  // how often a followed file is read again

void write_all_fd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a broken tee loses the copy, never the capture
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

// The thread uses this object's members, so it must be joined before they go.
SerialLog::~SerialLog() { finish(); }

// The reading thread closes `fd` when it ends; `tee_fd` is only written to, and a negative one
// means no copy.
void SerialLog::start_stream(int fd, int tee_fd) {
  tee_fd_ = tee_fd;
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::thread([this, fd] { stream_loop(fd); });
}

void SerialLog::start_file(std::string path, int tee_fd) {
  tee_fd_ = tee_fd;
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::thread([this, path = std::move(path)] { file_loop(path); });
}

void SerialLog::finish() {
  if (thread_.joinable()) {
    {
      // The flag is set before the wake byte, so a file loop woken by it finds the flag set.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
  }
  // Closed only after the join, because the thread polls the read end. Setting -1 lets finish run
  // again without harm.
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  set_ended();
}

void SerialLog::append(const char* data, size_t size) {
  // Written outside the lock, so a slow tee does not hold up readers of the text.
  if (tee_fd_ >= 0) write_all_fd(tee_fd_, data, size);
  std::lock_guard lock(mutex_);
  text_.append(data, size);
  changed_.notify_all();
}

void SerialLog::set_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void SerialLog::stream_loop(int fd) {
  char buffer[4096];
  bool draining = false;
  for (;;) {
    if (!draining) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (fds[1].revents != 0) {
        // Asked to stop: take what the writer already wrote, then end.
        draining = true;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // From here poll is skipped and the non-blocking read empties the pipe, ending on its
        // error once nothing is left.
        continue;
      }
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  set_ended();
}

void SerialLog::file_loop(std::string path) {
  char buffer[4096];
  int fd = -1;
  for (;;) {
    bool last_round;
    {
      std::lock_guard lock(mutex_);
      // Taken before reading, so a stop request that arrives during a round still gets one more
      // full pass over the file.
      last_round = stopping_;
    }
    // The file may not exist yet; opening is tried again each round until it succeeds.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        append(buffer, static_cast<size_t>(n));
      }
    }
    if (last_round) break;
    pollfd wake = {wake_[0], POLLIN, 0};
    ::poll(&wake, 1, kFilePollMs);
  }
  if (fd >= 0) ::close(fd);
  set_ended();
}

std::string SerialLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

size_t SerialLog::size() const {
  std::lock_guard lock(mutex_);
  return text_.size();
}

std::string SerialLog::tail(size_t max) const {
  std::lock_guard lock(mutex_);
  return text_.size() <= max ? text_ : text_.substr(text_.size() - max);
}

// Returns the needle's offset in the whole text. Each wake searches again from `from`, as a match
// may span two appends.
std::optional<size_t> SerialLog::wait_for(std::string_view needle, std::chrono::milliseconds timeout,
                                          size_t from) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (from <= text_.size()) {
      size_t at = text_.find(needle, from);
      if (at != std::string::npos) return at;
    }
    // Checked after the search, so text that came just before the end is still found.
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Text may have arrived as the wait timed out, so one last look is taken.
      size_t at = from <= text_.size() ? text_.find(needle, from) : std::string::npos;
      return at != std::string::npos ? std::optional<size_t>(at) : std::nullopt;
    }
  }
}

bool SerialLog::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace mainproc
