// mainproc's `shell`.
#include "shell_tool.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "mainproc/cli_client.h"
#include "mainproc/serial_log.h"
#include "mainproc/terminal_keys.h"
#include "tool_link.h"

namespace mainproc {
namespace {

constexpr char kEscapeKey = 0x1D;  // Ctrl+]

// The terminal in raw mode for as long as the session runs.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the device sends its own CR LF
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

void write_out(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The device halted: its crash report is in the serial log.
class DeviceCrashed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks for the end of a crash report in the serial log, from where it
// looked last.
class CrashWatch {
 public:
  explicit CrashWatch(mainproc::SerialLog& log) : log_(log) {}
  void check() {
    auto at = log_.wait_for(kHalted, Millis(0), from_);
    if (!at) {
      size_t size = log_.size();
      from_ = size > kHalted.size() ? size - kHalted.size() : 0;
      return;
    }
    std::string text = log_.text();
    size_t start = text.rfind("[CRASH]", *at);
    std::string crash = "the device crashed";
    if (start != std::string::npos) {
      size_t end = text.find_first_of("\r\n", start);
      crash += ": " + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    throw DeviceCrashed(crash);
  }

 private:
  static constexpr std::string_view kHalted = "System halted.";
  mainproc::SerialLog& log_;
  size_t from_ = 0;
};

// Lines of piped input, handed from the reading thread to the session.
class LineQueue {
 public:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // Every line was read and taken.
  bool drained() {
    std::lock_guard lock(mutex_);
    return done_ && lines_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int run_shell(const Arguments& args) {
  const bool interactive = ::isatty(0) != 0;
  auto link = mainproc::Link::spawn(args.link);
  mainproc::CliClient cli(*link);
  cli.spawn(args.timeout);
  CrashWatch crash(link->log());

  catch_quit_signals();
  if (interactive) std::fprintf(stderr, "mainproc: connected to the device's shell; Ctrl+] leaves\n");
  std::optional<RawTerminal> raw;
  if (interactive) raw.emplace();

  // Standard input is read on its own thread, so output never waits for it.
  std::atomic<bool> input_done{false};
  std::atomic<bool> leave{false};
  std::string input_error;  // read once the thread has ended
  LineQueue lines;
  std::thread keys([&] {
    char buffer[256];
    std::string partial;
    bool after_cr = false;
    TerminalKeys translation;
    while (!leave && !g_quit) {
      pollfd pfd = {0, POLLIN, 0};
      int ready = ::poll(&pfd, 1, 100);
      if (ready == 0 && translation.holding()) {
        // No more keys came: what was held is a key of its own (Escape).
        try {
          cli.type(translation.flush());
        } catch (const std::exception& error) {
          input_error = error.what();
          break;
        }
      }
      if (ready <= 0) continue;
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string typed(buffer, static_cast<size_t>(n));
      if (!interactive) {
        // A line ends at a carriage return (the terminal's Enter), a line
        // feed, or both together.
        for (char ch : typed) {
          const bool lf_of_crlf = ch == '\n' && after_cr;
          after_cr = ch == '\r';
          if (lf_of_crlf) continue;
          if (ch == '\r' || ch == '\n') {
            lines.push(std::move(partial));
            partial.clear();
          } else {
            partial += ch;
          }
        }
        continue;
      }
      size_t escape = typed.find(kEscapeKey);
      if (escape != std::string::npos) {
        typed.resize(escape);
        leave = true;
      }
      // Home and End go in the form the device's shell reads.
      typed = translation.translate(typed);
      if (leave) typed += translation.flush();
      try {
        if (!typed.empty()) cli.type(typed);
      } catch (const std::exception& error) {
        input_error = error.what();
        break;
      }
    }
    if (!partial.empty()) lines.push(partial);
    lines.finish();
    input_done = true;
  });

  std::string failure;
  try {
    // Piped input: the next line goes once the output ends in a prompt
    // ("917>: ", or a tool's own), or once --timeout passed without one.
    bool at_prompt = false;
    std::string recent;  // the end of the output, for the prompt
    auto sent_at = std::chrono::steady_clock::now();
    while (!leave && !g_quit && cli.active()) {
      std::string out = cli.read_some(Millis(100));
      crash.check();
      if (!out.empty()) {
        write_out(out);
        recent += out;
        if (recent.size() > 8) recent.erase(0, recent.size() - 8);
        at_prompt = ends_with(recent, ">: ");
      }
      if (interactive) {
        if (input_done) break;
        continue;
      }
      if (!at_prompt && std::chrono::steady_clock::now() - sent_at < args.timeout) continue;
      if (auto line = lines.pop()) {
        cli.type(*line + "\r");
        at_prompt = false;
        sent_at = std::chrono::steady_clock::now();
      } else if (lines.drained()) {
        break;
      }
    }
    if (cli.active()) write_out(cli.disconnect(Millis(3000)));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  leave = true;
  keys.join();
  raw.reset();
  link->stop();
  if (failure.empty()) failure = input_error;
  if (!failure.empty()) {
    // In a terminal the message starts on a line of its own.
    std::fprintf(stderr, "%smainproc: %s\n", interactive ? "\n" : "", failure.c_str());
    return 1;
  }
  if (interactive) std::fprintf(stderr, "\nmainproc: shell closed\n");
  return 0;
}

}  // namespace mainproc
