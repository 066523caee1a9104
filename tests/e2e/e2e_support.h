// Helpers of the end-to-end tests: the firmware executable started as a
// process of its own (with or without a peer on its link), its board-control
// endpoint, and the serial log read as lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_wait.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"
#include "mainproc/serial_log.h"

namespace e2e {

using mainproc::Millis;

// An upper bound for what should happen promptly; only a broken firmware
// waits it out. Generous, as the tests run in parallel on a busy machine.
inline constexpr Millis kWait{60000};

// Asks `pred` again every 20 ms until it holds (true) or `limit` of wall
// time passed (false).
template <typename Pred>
bool eventually(Pred pred, Millis limit = kWait) {
  return host_test::eventually(pred, limit, Millis(20));
}

// The firmware executable under test (build/bin/firmware of this build tree).
std::string firmware_path();

// The whole content of the file at `path` ("" when it cannot be read).
std::string file_text(const std::string& path);
// The same as bytes (none when it cannot be read).
std::vector<uint8_t> file_bytes(const std::string& path);
// Makes `bytes` the whole content of the file at `path`.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh folder under /tmp, removed with its content at the end of the scope.
// Its paths are short enough for socket addresses.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A run of the firmware to its end: exit status and what it printed.
struct Finished {
  bool exited = false;  // false: it had to be killed at the time limit
  int code = -1;
  std::string out;
  std::string err;
};
// Runs the firmware with `args` and waits up to `limit` for it to end; with
// `file_modes_bind`, without root's override of file modes (as a user whom a
// file's mode keeps out).
Finished run_to_end(const std::vector<std::string>& args, Millis limit = kWait, bool file_modes_bind = false);

// The board-control endpoint of a running firmware: one line per command, one
// answer line per command.
class BoardClient {
 public:
  // Connects to the endpoint at `path`, retrying while the firmware starts.
  // Throws std::runtime_error when it cannot connect within `timeout`.
  explicit BoardClient(const std::string& path, Millis timeout = kWait);
  BoardClient(const BoardClient&) = delete;
  BoardClient& operator=(const BoardClient&) = delete;
  ~BoardClient();
  // Sends `line` and returns the answer without its line end. Throws
  // std::runtime_error when no answer comes within `timeout`.
  std::string command(const std::string& line, Millis timeout = kWait);

 private:
  int fd_ = -1;
  std::string pending_;
};

// The firmware sends its serial log at the chip's 230,400 baud unless told
// --log-rate unlimited. The end-to-end tests lift that pace unless they ask
// for the chip's rate: a crash while another thread is inside a log line
// drops the crash report by design, and at the chip's rate a start-up line
// takes milliseconds, so a test that crashes the device while it still logs
// would depend on the moment. Benchmarks and the tests of the paced log
// keep the chip's rate.
enum class LogRate { Unlimited, Chip };

// The firmware as a process of its own, for the cases that mainproc's Link
// does not cover: no peer at all, or a peer that does not follow the
// protocol. The serial log (its standard output) is captured; the process is
// killed at the end of the scope.
class FirmwareProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // further options (not --intercom-fd, --board)
    bool peer = false;              // a socketpair as USART0's wire (--intercom-fd 3)
    bool board = true;              // a board-control endpoint (--board unix:PATH)
    // A main processor on the wire (implies `peer`): the link comes up, so
    // the services that wait for it (Wi-Fi, and with it the network
    // processor and NVM) start. Its frames are not read.
    bool link = false;
    LogRate log_rate = LogRate::Unlimited;
  };
  explicit FirmwareProcess(Options options);
  FirmwareProcess(const FirmwareProcess&) = delete;
  FirmwareProcess& operator=(const FirmwareProcess&) = delete;
  ~FirmwareProcess();

  pid_t pid() const { return pid_; }
  // This side's end of the wire (-1 without a peer).
  int wire() const { return wire_; }
  mainproc::SerialLog& log() { return log_; }
  BoardClient& board();
  // Still running (not ended, not a zombie).
  bool running();
  // The wait status once the process ended within `timeout`.
  std::optional<int> wait_exit(Millis timeout);
  // What the firmware wrote to its standard error so far.
  std::string stderr_text() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int wire_ = -1;
  std::optional<int> status_;
  std::string board_path_;
  std::unique_ptr<BoardClient> board_;
  mainproc::SerialLog log_;
  std::unique_ptr<mainproc::Link> link_;
};

// ----------------------------------------------------------- serial log --

// One line of the serial log. A log line ("<tick> <colour>[L][tag] <reset>"
// message "\r\n") has `tagged` set; any other text (crash reports, frame
// dumps) is kept whole in `message`.
struct LogLine {
  bool tagged = false;
  unsigned long tick = 0;
  char level = 0;  // 'E', 'W', 'I', 'D', 'T' or ' '
  std::string tag;
  std::string message;
  bool colour_matches = false;  // the colour sequence is the level's
  bool crlf = false;            // the line ended with "\r\n"
};
std::vector<LogLine> parse_log(std::string_view text);

// The colour sequence of a level letter.
std::string_view level_colour(char level);
// The exact bytes of a log line without its tick: colour, level, tag, the
// reset sequence, the message and the line end.
std::string tagged_line(char level, std::string_view tag, std::string_view message);

// Index of the first tagged line at or after `from` with this level, tag and
// message; npos when there is none.
size_t find_line(const std::vector<LogLine>& lines, char level, std::string_view tag, std::string_view message,
                 size_t from = 0);
size_t count_lines(const std::vector<LogLine>& lines, char level, std::string_view tag, std::string_view message);

// Waits until the tagged line appears in `log` (the exact bytes of
// tagged_line) at or after offset `from`; its offset or nullopt.
std::optional<size_t> wait_for_line(const mainproc::SerialLog& log, char level, std::string_view tag,
                                    std::string_view message, Millis timeout = kWait, size_t from = 0);

// The exact text of the link's dump of a received frame: header, all 1019
// data bytes in lines of 32 (masked as "**" when `masked`), the stored check.
std::string frame_dump(const mainproc::Frame& frame, bool masked = false);

// The intercom service's last line when it stops for good.
inline constexpr const char* kServiceSuspended = "Unrecoverable error encountered. Suspending service...";

// The log tags of the link's own modules (synchronisation, service,
// channels, watchdog).
bool is_link_tag(std::string_view tag);

// Waits until the firmware has logged the last of the announcements that
// `link` made when it came up; false on timeout.
bool wait_for_announcements(mainproc::Link& link, Millis timeout = kWait);

// The git hash this build's firmware answers the handshake with.
std::string build_hash();
// A hash of the same length that differs from it in the last character only.
std::string wrong_hash();

// The shell's prompt as the terminal shows it after a command.
inline const std::string kPrompt = "\r\n917>: ";

// The shell's answer to a command it does not know.
inline std::string not_found(const std::string& name) {
  return "\033[31mcould not find command `" + name + "`, try `help`\033[0m";
}

// Runs one command line in the shell of `cli` (at its prompt) and returns
// the output between the echoed line and the next prompt (kPrompt).
// Throws std::runtime_error when the echo is not the line.
std::string shell_command(mainproc::CliClient& cli, const std::string& line, Millis timeout = kWait);

// ------------------------------------------------------- status light --

// One change of the RGB light in the board's `led-history?` answer.
struct Light {
  uint64_t tick = 0;
  bool on = false;
  unsigned r = 0, g = 0, b = 0;  // PWM duties
};
std::vector<Light> parse_led_history(const std::string& answer);
inline bool lit(const Light& l, unsigned r, unsigned g, unsigned b) { return l.on && l.r == r && l.g == g && l.b == b; }

// Link options for the real firmware: log captured, a board endpoint in `dir`.
mainproc::LinkOptions link_options(const TempDir& dir, std::vector<std::string> firmware_args = {},
                                   LogRate log_rate = LogRate::Unlimited);

}  // namespace e2e
