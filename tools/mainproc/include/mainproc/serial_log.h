// The firmware's serial log as the main processor's harness captures it:
// every byte the firmware wrote, kept in memory and searchable while the
// firmware runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace mainproc {

class SerialLog {
 public:
  SerialLog() = default;
  SerialLog(const SerialLog&) = delete;
  SerialLog& operator=(const SerialLog&) = delete;
  ~SerialLog();

  // Reads a pipe (or any stream descriptor, taken over) until it ends.
  void start_stream(int fd, int tee_fd = -1);
  // Follows a file that the firmware writes, from its beginning.
  void start_file(std::string path, int tee_fd = -1);
  // Reads what is left and stops; the text stays available.
  void finish();

  std::string text() const;
  size_t size() const;
  // The last `max` bytes, for error messages.
  std::string tail(size_t max = 2000) const;
  // Waits until `needle` occurs at or after offset `from`; its offset, or
  // nullopt on timeout or once the log has ended without it.
  std::optional<size_t> wait_for(std::string_view needle, std::chrono::milliseconds timeout, size_t from = 0) const;
  // True once the writer is gone and everything was read.
  bool ended() const;

 private:
  void append(const char* data, size_t size);
  void stream_loop(int fd);
  void file_loop(std::string path);
  void set_ended();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  bool stopping_ = false;
  int tee_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace mainproc
