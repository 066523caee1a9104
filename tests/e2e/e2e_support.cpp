/*
 * Runs the firmware as a child process and gives tests three views of it: its wire, its board
 * endpoint and its serial log. start_child does the fork and descriptor plumbing for both
 * run_to_end, which waits for the end and reads output back from files, and FirmwareProcess, which
 * streams the log while the child lives. A pid is reaped once, after which only the stored wait
 * status may be used. The log helpers share one line format: tagged_line builds it, wait_for_line
 * searches raw text for it, and parse_log takes it apart again.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "mainproc/build_info.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0..1000000 because poll() takes a negative timeout as "wait for ever" and the result
// must fit an int. Fractions are cut off, so 0.4 ms left already counts as 0.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

// Starts the firmware with `args`; `fds` lists (source, target) descriptors
// of the child. Standard input is /dev/null. With `file_modes_bind`, the
// child runs without root's override of file modes (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH leave its bounding set), so a file of mode 000 keeps
// it out as it would any other user.
pid_t start_child(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
                  bool file_modes_bind = false) {
  // `full` owns the characters that argv points into, so it must not change once argv is filled.
  // Both are built before the fork, which leaves the child no memory to allocate: in a process
  // with threads, the heap lock may be held at that moment.
  std::vector<std::string> full = {firmware_path()};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Sources are moved above every target first, so no dup2 overwrites one.
  std::vector<std::pair<int, int>> high;
  for (auto [source, target] : fds) {
    // Takes the lowest free descriptor from 100 up. With pairs (7, 3) and (3, 1), for example,
    // dup2(7, 3) would destroy source 3 before it reached 1; the copies at 100 and 101 are out of
    // reach.
    int moved = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
    if (moved < 0) throw std::runtime_error("fcntl: " + std::string(std::strerror(errno)));
    high.emplace_back(moved, target);
  }
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Read before the fork, so the child can compare it with its actual parent.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    // If the parent died before the prctl above took effect, no death signal would ever come; a
    // changed parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    for (auto [source, target] : high) {
      // dup2 clears close-on-exec on the target, while the high copies keep it. The firmware
      // therefore inherits the targets but not their sources.
      if (::dup2(source, target) < 0) ::_exit(127);
    }
    // The bounding set limits what root gains at exec, so the drop takes hold in the firmware, not
    // in this child. It needs CAP_SETPCAP; without that the child ends with 127.
    if (file_modes_bind && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      // Descriptor 2 is already redirected here, so the message ends up in the captured standard
      // error. Plain write() is used because stdio is not async-signal-safe after a fork.
      static const char kMessage[] = "test: cannot drop root's override of file modes\n";
      (void)!::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved first, as the close calls below may overwrite errno. Only the parent gets here: the
  // child has either become the firmware or exited.
  int error = errno;
  for (auto [source, target] : high) ::close(source);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(error)));
  return pid;
}

// Waits up to `timeout` for `pid` to end; its wait status.
std::optional<int> wait_pid(pid_t pid, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // waitpid has no timeout, so it is polled every 5 ms. The check comes before the deadline
    // test, which makes a timeout of 0 a single probe.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // An error such as ECHILD gives nullopt too, so callers cannot tell it from a timeout.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(5));
  }
}

// SIGKILL cannot be caught or ignored, so the wait needs no time limit. Reaping the child leaves
// no zombie behind.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string firmware_path() { return E2E_FIRMWARE; }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// -------------------------------------------------------------- TempDir --

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, hence a writable array and not a string literal.
  char pattern[] = "/tmp/e2e.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing a filesystem error, which
  // would end the program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// ----------------------------------------------------------- run_to_end --

Finished run_to_end(const std::vector<std::string>& args, Millis limit, bool file_modes_bind) {
  TempDir dir;
  std::string out_path = dir.file("stdout"), err_path = dir.file("stderr");
  // Output goes to files, not pipes: nobody reads while the child runs, and a full pipe would
  // block it.
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot create output files in " + dir.path());
  pid_t pid = start_child(args, {{out, 1}, {err, 2}}, file_modes_bind);
  ::close(out);
  ::close(err);
  Finished result;
  auto status = wait_pid(pid, limit);
  if (!status) {
    kill_and_reap(pid);
  } else if (WIFEXITED(*status)) {
    // A death by signal enters neither branch, so it looks like a run killed at the limit: exited
    // false, code -1.
    result.exited = true;
    result.code = WEXITSTATUS(*status);
  }
  // The child has ended by now, and `dir` still exists until the return.
  result.out = file_text(out_path);
  result.err = file_text(err_path);
  return result;
}

// ---------------------------------------------------------- BoardClient --

BoardClient::BoardClient(const std::string& path, Millis timeout) {
  sockaddr_un address{};
  // The terminating zero must fit as well: with Linux's 108-byte sun_path, 107 characters is the
  // longest path accepted.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("board socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each attempt gets a fresh socket, since the state of one after a failed connect is not
    // portable.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      return;
    }
    int error = errno;
    ::close(fd);
    // Tested after the attempt, so even a zero timeout tries once.
    if (Clock::now() >= deadline) {
      throw std::runtime_error("cannot connect to the board endpoint " + path + ": " + std::strerror(error));
    }
    std::this_thread::sleep_for(Millis(10));
  }
}

BoardClient::~BoardClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::string BoardClient::command(const std::string& line, Millis timeout) {
  std::string request = line + "\n";
  // MSG_NOSIGNAL turns a closed endpoint into an error return; otherwise SIGPIPE would kill the
  // test process.
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("board endpoint: cannot send '" + line + "'");
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is read, so an answer already received is returned
    // even past the deadline. Bytes after the line end stay for the next call: "ok\nwi" returns
    // "ok" and keeps "wi".
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string answer = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return answer;
    }
    pollfd pfd = {fd_, POLLIN, 0};
    int left = ms_left(deadline);
    int ready = left > 0 ? ::poll(&pfd, 1, left) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("board endpoint: no answer to '" + line + "'");
    char chunk[256];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("board endpoint closed while answering '" + line + "'");
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

// ------------------------------------------------------ FirmwareProcess --

FirmwareProcess::FirmwareProcess(Options options) {
  std::vector<std::string> args;
  std::vector<std::pair<int, int>> fds;
  int child_wire = -1;
  // `link` needs the wire as well, so it creates the socket pair even when `peer` is false.
  if (options.peer || options.link) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    }
    wire_ = pair[0];
    child_wire = pair[1];
    // The target must match the number passed with --intercom-fd below.
    fds.emplace_back(child_wire, 3);
    args.insert(args.end(), {"--intercom-fd", "3"});
  }
  if (options.board) {
    board_path_ = dir_.file("board");
    args.insert(args.end(), {"--board", "unix:" + board_path_});
  }
  if (options.log_rate == LogRate::Unlimited) args.insert(args.end(), {"--log-rate", "unlimited"});
  args.insert(args.end(), options.args.begin(), options.args.end());
  int log_pipe[2];
  if (::pipe2(log_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  std::string err_path = dir_.file("stderr");
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fds.emplace_back(log_pipe[1], 1);
  fds.emplace_back(err, 2);
  // A constructor that throws gets no destructor call, so the raw descriptors are closed by hand.
  // Those never opened are still -1 and skipped.
  try {
    pid_ = start_child(args, fds);
  } catch (...) {
    for (int fd : {child_wire, log_pipe[0], log_pipe[1], err, wire_}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  // The child must hold the only copies of these ends; a copy left here would keep the log pipe
  // from reaching end of file after the firmware dies.
  for (int fd : {child_wire, log_pipe[1], err}) {
    if (fd >= 0) ::close(fd);
  }
  log_.start_stream(log_pipe[0]);
  if (options.link) {
    mainproc::LinkOptions link;
    link.handshake_timeout = Millis(30000);
    // The announcements go into the socket at once, whatever the firmware
    // does next (it may stop at start-up, as some of these runs must).
    link.send_buffer = 0;
    // The link gets a duplicate, so wire_ stays a descriptor of this object's own, closed in its
    // destructor.
    int fd = ::dup(wire_);
    if (fd < 0) throw std::runtime_error("dup: " + std::string(std::strerror(errno)));
    link_ = mainproc::Link::attach(fd, std::move(link));
  }
}

// The clients go first, then the process. The log is finished only after the kill, when the
// firmware no longer holds the pipe's write end.
FirmwareProcess::~FirmwareProcess() {
  board_.reset();
  link_.reset();
  // A stored status means the pid is reaped and may already belong to another process, so it must
  // not be signalled.
  if (!status_) kill_and_reap(pid_);
  log_.finish();
  if (wire_ >= 0) ::close(wire_);
}

BoardClient& FirmwareProcess::board() {
  // Connecting on first use keeps the constructor from waiting for start-up. It requires
  // Options::board, as the path is otherwise empty.
  if (!board_) board_ = std::make_unique<BoardClient>(board_path_);
  return *board_;
}

bool FirmwareProcess::running() { return !wait_exit(Millis(0)); }

std::optional<int> FirmwareProcess::wait_exit(Millis timeout) {
  // The status can be collected only once, so it is kept and later calls, including running(),
  // answer from it.
  if (!status_) status_ = wait_pid(pid_, timeout);
  return status_;
}

std::string FirmwareProcess::stderr_text() const { return file_text(dir_.file("stderr")); }

// ----------------------------------------------------------- serial log --

std::string_view level_colour(char level) {
  switch (level) {
    case 'E': return "\x1b[0;31m";
    case 'W': return "\x1b[0;33m";
    case 'I': return "\x1b[0;32m";
    case 'D': return "\x1b[0;34m";
    case 'T': return "\x1b[0;35m";
    // Also serves the level ' ', which parse_log accepts.
    default: return "\x1b[0m";
  }
}

// For example, ('I', "Net", "up") gives "\x1b[0;32m[I][Net] \x1b[0mup\r\n". The tick is left out
// so that a search need not know it.
std::string tagged_line(char level, std::string_view tag, std::string_view message) {
  std::string line(level_colour(level));
  line += '[';
  line += level;
  line += "][";
  line += tag;
  line += "] \x1b[0m";
  line += message;
  line += "\r\n";
  return line;
}

std::vector<LogLine> parse_log(std::string_view text) {
  // Groups: 1 tick, 2 colour, 3 level, 4 tag, 5 message. Static, so the pattern is compiled once.
  static const std::regex tagged(R"(^(\d+) (\x1b\[[0-9;]*m)\[([EWIDT ])\]\[([^\]]*)\] \x1b\[0m(.*)$)");
  std::vector<LogLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    // Text after the last newline counts as a line, but a final newline adds no empty one:
    // "a\r\nb" gives "a" with crlf set and "b" without.
    size_t end = eol == std::string_view::npos ? text.size() : eol;
    std::string raw(text.substr(start, end - start));
    start = eol == std::string_view::npos ? text.size() : eol + 1;
    LogLine line;
    line.crlf = !raw.empty() && raw.back() == '\r' && eol != std::string_view::npos;
    // Removed before matching, so the carriage return does not become part of the message.
    if (line.crlf) raw.pop_back();
    std::smatch match;
    if (std::regex_match(raw, match, tagged)) {
      line.tagged = true;
      line.tick = std::stoul(match[1].str());
      line.level = match[3].str()[0];
      line.tag = match[4].str();
      line.message = match[5].str();
      line.colour_matches = match[2].str() == level_colour(line.level);
    } else {
      line.message = raw;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

size_t find_line(const std::vector<LogLine>& lines, char level, std::string_view tag, std::string_view message,
                 size_t from) {
  // `from` is an index into `lines`, unlike the offset into the log text that wait_for_line takes.
  for (size_t i = from; i < lines.size(); ++i) {
    const LogLine& line = lines[i];
    if (line.tagged && line.level == level && line.tag == tag && line.message == message) return i;
  }
  return std::string::npos;
}

size_t count_lines(const std::vector<LogLine>& lines, char level, std::string_view tag, std::string_view message) {
  size_t count = 0;
  for (size_t i = find_line(lines, level, tag, message); i != std::string::npos;
       i = find_line(lines, level, tag, message, i + 1)) {
    ++count;
  }
  return count;
}

std::optional<size_t> wait_for_line(const mainproc::SerialLog& log, char level, std::string_view tag,
                                    std::string_view message, Millis timeout, size_t from) {
  // The searched text includes "\r\n", so a half-written line or a longer message with the same
  // beginning does not match.
  return log.wait_for(tagged_line(level, tag, message), timeout, from);
}

std::string frame_dump(const mainproc::Frame& frame, bool masked) {
  char text[64];
  std::snprintf(text, sizeof text, "chan : %u\r\nsize : %u\r\ndata : \r\n", mainproc::frame_channel(frame),
                mainproc::frame_data_size(frame));
  std::string dump = text;
  for (size_t i = 0; i < mainproc::kFrameMaxPayload; ++i) {
    // With 1019 bytes the breaks fall before bytes 32, 64, ... 992, giving 31 full lines and a
    // last one of 27. The whole payload area is dumped, whatever size the header states.
    if (i != 0 && i % 32 == 0) dump += "\r\n";
    if (masked) {
      dump += "** ";
    } else {
      std::snprintf(text, sizeof text, "%02X ", frame[mainproc::kFrameHeaderSize + i]);
      dump += text;
    }
  }
  std::snprintf(text, sizeof text, "\r\ncheck: 0x%04X\r\n", mainproc::frame_stored_check(frame));
  return dump + text;
}

bool is_link_tag(std::string_view tag) {
  return tag == "IntercomSync" || tag == "IntercomSrv" || tag == "IntercomChannel" || tag == "IntercomWatchdog";
}

bool wait_for_announcements(mainproc::Link& link, Millis timeout) {
  const auto& announced = link.options().announce;
  if (announced.empty()) return true;
  // Only the last announcement is awaited; it stands for the earlier ones as long as they are
  // logged in order.
  std::string message = std::string("OTHER side ready: ") + mainproc::channel_name(announced.back());
  return wait_for_line(link.log(), 'D', "IntercomChannel", message, timeout).has_value();
}

std::string build_hash() { return mainproc::build_git_hash(); }

std::string wrong_hash() {
  std::string hash = build_hash();
  if (hash.empty()) return "x";
  // "3fa0" becomes "3fa1" and "3fab" becomes "3fa0", so the last character differs in each case.
  hash.back() = hash.back() == '0' ? '1' : '0';
  return hash;
}

std::string shell_command(mainproc::CliClient& cli, const std::string& line, Millis timeout) {
  cli.type(line + "\r");
  const std::string out = cli.read_until(kPrompt, timeout);
  const std::string head = line + "\r\n";
  // Echo and prompt must not share a line end: for "ls" at least 4 + 8 = 12 bytes are needed. With
  // fewer, the length in the substr below would wrap around to a huge value.
  if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + kPrompt.size()) {
    throw std::runtime_error("the shell did not echo \"" + line + "\": " + mainproc::quoted(out));
  }
  return out.substr(head.size(), out.size() - head.size() - kPrompt.size());
}

std::vector<Light> parse_led_history(const std::string& answer) {
  std::vector<Light> changes;
  std::istringstream in(answer);
  std::string word;
  in >> word;  // "led-history"
  while (in >> word) {
    // Each change starts at a "|"; words before the next one are skipped.
    if (word != "|") continue;
    Light l;
    std::string t, tick, on, r, g, b;
    in >> t >> tick >> on >> r >> g >> b;
    // Cuts a five-character prefix such as "tick=", so "tick=120" gives 120. A shorter word or one
    // without digits there makes substr or stoull throw.
    l.tick = std::stoull(tick.substr(5));
    l.on = on == "on=1";
    l.r = std::stoul(r.substr(2));
    l.g = std::stoul(g.substr(2));
    l.b = std::stoul(b.substr(2));
    changes.push_back(l);
  }
  return changes;
}

mainproc::LinkOptions link_options(const TempDir& dir, std::vector<std::string> firmware_args, LogRate log_rate) {
  mainproc::LinkOptions options;
  options.firmware = firmware_path();
  if (log_rate == LogRate::Unlimited) options.firmware_args = {"--log-rate", "unlimited"};
  options.firmware_args.insert(options.firmware_args.end(), firmware_args.begin(), firmware_args.end());
  // Tests open their BoardClient on this same name in `dir`, so the folder must outlive the link.
  options.board_socket = dir.file("board");
  // Real time with a peer on a busy machine: leave the firmware's start room,
  // and wait for it to take a frame as long as for any answer (a tool's
  // software crypto holds the CPU for seconds under a sanitizer on two busy
  // cores, and the firmware reads nothing meanwhile).
  options.handshake_timeout = Millis(30000);
  options.send_timeout = kWait;
  return options;
}

}  // namespace e2e
