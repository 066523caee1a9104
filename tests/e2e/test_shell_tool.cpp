// `mainproc shell` against the real firmware, as a person or a script uses
// it: piped commands run one per prompt, `exit` ends the tool, a terminal
// gets raw keys (Ctrl+C reaches the device, Ctrl+] leaves), and every failure
// is one line on standard error with a non-zero exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "mainproc/build_info.h"
#include "mainproc/wire.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kBannerStart = "\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar";

std::vector<std::string> tool_argv(std::vector<std::string> args) {
  std::vector<std::string> argv = {E2E_MAINPROC, "shell", "--firmware", firmware_path(), "--timeout", "5000"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

[[noreturn]] void exec_tool(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  ::execv(raw[0], raw.data());
  ::_exit(127);
}

// Reads what is there on `fd` into `into`; false at its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

struct ToolRun {
  bool exited = false;  // false: killed at the time limit
  int code = -1;
  std::string out;
  std::string err;
};

// Waits for the child, killing it at `deadline`; `idle` runs between looks.
void reap(pid_t pid, Clock::time_point deadline, ToolRun& run, const std::function<void()>& idle) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    idle();
  }
  run.exited = WIFEXITED(status);
  run.code = run.exited ? WEXITSTATUS(status) : -1;
}

// The program `argv` with `input` piped into it, to its end.
ToolRun run_command(const std::vector<std::string>& argv, const std::string& input, Millis limit = Millis(40000)) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    exec_tool(argv);
  }
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);

  ToolRun run;
  const auto deadline = Clock::now() + limit;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (out_open && fds[0].revents != 0) out_open = drain(out[0], run.out);
    if (err_open && fds[1].revents != 0) err_open = drain(err[0], run.err);
  }
  reap(pid, deadline, run, [] { ::usleep(10000); });
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// The tool with `input` piped into it, to its end.
ToolRun run_piped(const std::vector<std::string>& args, const std::string& input, Millis limit = Millis(40000)) {
  return run_command(tool_argv(args), input, limit);
}

// The tool on a terminal: standard input and output on a pseudo-terminal,
// standard error on a pipe.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args = {}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    const std::string slave = ::ptsname(master_);
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    const std::vector<std::string> argv = tool_argv(args);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int tty = ::open(slave.c_str(), O_RDWR);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::dup2(err[1], 2);
      ::close(tty);
      ::close(master_);
      ::close(err[0]);
      ::close(err[1]);
      exec_tool(argv);
    }
    ::close(err[1]);
    err_ = err[0];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~TerminalRun() {
    if (!finished_) finish(Millis(0));
    ::close(master_);
    ::close(err_);
  }

  void type(const std::string& keys) {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The terminal's output from where the last read ended up to and including
  // `text`; "" (and a test failure) when it does not come.
  std::string read_until(const std::string& text, Millis timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      size_t at = screen_.find(text, taken_);
      if (at != std::string::npos) {
        std::string read = screen_.substr(taken_, at + text.size() - taken_);
        taken_ = at + text.size();
        return read;
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "no " << mainproc::quoted(text) << " on the terminal; got "
                      << mainproc::quoted(screen_.substr(taken_));
        return "";
      }
      pump(Millis(20));
    }
  }
  // Waits for the tool to end; its exit status and standard error, read to
  // its end (the last lines may still be in the pipe when the tool has ended).
  ToolRun finish(Millis timeout = kWait) {
    finished_ = true;
    const auto deadline = Clock::now() + timeout;
    ToolRun run;
    reap(pid_, deadline, run, [this] { pump(Millis(20)); });
    do {
      pump(Millis(20));
    } while (err_open_ && Clock::now() < deadline);
    run.out = screen_;
    run.err = err_text_;
    return run;
  }

 private:
  void pump(Millis wait) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(wait.count()));
    drain(master_, screen_);
    if (err_open_) err_open_ = drain(err_, err_text_);
  }

  int master_ = -1;
  int err_ = -1;
  pid_t pid_ = -1;
  bool finished_ = false;
  bool err_open_ = true;
  std::string screen_;
  size_t taken_ = 0;
  std::string err_text_;
};

TEST(ShellTool, PipedLinesRunOnePerPrompt) {
  // Lines end as a terminal's Enter ends them, as a text file's do, or both.
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(mainproc::quoted(end));
    const ToolRun run = run_piped({}, "echo one" + end + "foo" + end + "top 0" + end + "echo two" + end);
    ASSERT_TRUE(run.exited) << mainproc::quoted(run.out);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind(kBannerStart, 0), 0u) << mainproc::quoted(run.out);
    const std::string start = ")\r\n" + kPrompt + "echo one\r\none\r\n" + kPrompt + "foo\r\n" + not_found("foo") +
                              kPrompt + "top 0\r\nThreads: ";
    EXPECT_NE(run.out.find(start), std::string::npos) << mainproc::quoted(run.out);
    // The output ends at the prompt after the last line: then the tool closed
    // the session.
    EXPECT_TRUE(run.out.ends_with("\033[0J" + kPrompt + "echo two\r\ntwo\r\n" + kPrompt)) << mainproc::quoted(run.out);
  }
}

TEST(ShellTool, ExitEndsTheToolAndWhatFollowsIsNotSent) {
  const ToolRun run = run_piped({}, "echo a\r\nexit\r\necho never\r\n");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with(kPrompt + "echo a\r\na\r\n" + kPrompt + "exit\r\n")) << mainproc::quoted(run.out);
  EXPECT_EQ(run.out.find("never"), std::string::npos);
}

TEST(ShellTool, ATerminalGetsRawKeysAndLeavesWithCtrlBracket) {
  TerminalRun terminal;
  EXPECT_EQ(terminal.read_until(kPrompt).rfind(kBannerStart, 0), 0u);
  // No local echo and no line editing: the device echoes every key.
  terminal.type("echo hi\r");
  EXPECT_EQ(terminal.read_until(kPrompt), "echo hi\r\nhi\r\n" + kPrompt);
  // Ctrl+C is a key for the device, not a signal for the tool.
  terminal.type("abc\x03");
  EXPECT_EQ(terminal.read_until(kPrompt), "abc^C" + kPrompt);
  terminal.type("\x1d");
  const ToolRun run = terminal.finish();
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "mainproc: connected to the device's shell; Ctrl+] leaves\n\nmainproc: shell closed\n");
}

TEST(ShellTool, ExitOnATerminalEndsTheTool) {
  TerminalRun terminal;
  terminal.read_until(kPrompt);
  terminal.type("exit\r");
  EXPECT_EQ(terminal.read_until("exit\r\n"), "exit\r\n");
  const ToolRun run = terminal.finish();
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.err.ends_with("\nmainproc: shell closed\n")) << run.err;
}

// Home and End as tmux, screen, rxvt or an xterm in application mode send
// them move the device's cursor as the shell's own ESC [ H and ESC [ F do.
TEST(ShellTool, TheHomeAndEndKeysOfCommonTerminalsMoveTheCursor) {
  const std::pair<std::string, std::string> keys[] = {
      {"\033[1~", "\033[4~"}, {"\033[7~", "\033[8~"}, {"\033OH", "\033OF"}, {"\033[H", "\033[F"}};
  TerminalRun terminal;
  terminal.read_until(kPrompt);
  for (const auto& [home, end] : keys) {
    SCOPED_TRACE(mainproc::quoted(home + end));
    terminal.type("cho hi" + home + "e" + end + "!\r");
    EXPECT_TRUE(terminal.read_until(kPrompt).ends_with("\r\nhi!\r\n" + kPrompt));
  }
  terminal.type("exit\r");
  EXPECT_EQ(terminal.finish().code, 0);
}

struct Failure {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::string line;  // the one line on standard error, as a regular expression
};

TEST(ShellTool, AFailureIsOneLineOnStandardErrorAndANonZeroStatus) {
  const std::vector<Failure> failures = {
      {"no firmware", {"--firmware", "/nonexistent/firmware"}, "", "mainproc: cannot start the firmware .*"},
      {"another build's hash", {"--hash", wrong_hash(), "--timeout", "1500"}, "", "mainproc: .*handshake.*"},
      {"the device crashes",
       {},
       "crash\n",
       "mainproc: the device crashed: \\[CRASH\\]\\[crash\\] Crash CLI command invoked"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    const ToolRun run = run_piped(failure.args, failure.input);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1);
    ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_TRUE(std::regex_match(run.err.substr(0, run.err.size() - 1), std::regex(failure.line))) << run.err;
  }
}

// The board-control endpoint and the air are named as the firmware names
// them (unix:PATH), or by their bare PATH.
TEST(ShellTool, TheBoardAndTheAirTakeUnixPathAsTheFirmwareDoes) {
  for (const std::string option : {"--board", "--air"}) {
    for (const std::string prefix : {"unix:", ""}) {
      SCOPED_TRACE(option + " " + prefix + "PATH");
      TempDir dir;
      const std::string path = dir.file("endpoint");
      TerminalRun terminal({option, prefix + path});
      terminal.read_until(kPrompt);
      struct stat made {};
      ASSERT_EQ(::stat(path.c_str(), &made), 0) << "no socket at " << path;
      EXPECT_TRUE(S_ISSOCK(made.st_mode));
      if (option == "--board") {
        BoardClient board(path);
        EXPECT_EQ(board.command("encoder 3"), "ok");
      }
      terminal.type("exit\r");
      const ToolRun run = terminal.finish();
      EXPECT_TRUE(run.exited);
      EXPECT_EQ(run.code, 0) << run.err;
    }
  }
}

// What an option's entry says in a usage text (up to the next option), its
// white space made single spaces.
std::string usage_entry(const std::string& usage, const std::string& head) {
  size_t at = usage.find("\n  " + head + " ");
  if (at == std::string::npos) return "";
  size_t end = usage.find("\n  -", at + 1);
  std::string entry;
  for (char c : usage.substr(at, end == std::string::npos ? std::string::npos : end - at)) {
    if (c == ' ' || c == '\n') {
      if (!entry.empty() && entry.back() != ' ') entry += ' ';
    } else {
      entry += c;
    }
  }
  return entry;
}

TEST(ShellTool, TheHelpTextsOfMainprocAndTheFirmwareDescribeTheEndpointsAlike) {
  const Finished firmware = run_to_end({"--help"});
  const ToolRun tool = run_piped({"--help"}, "");
  ASSERT_EQ(tool.code, 0) << tool.err;
  for (const std::string head : {"--board unix:PATH", "--air unix:PATH"}) {
    SCOPED_TRACE(head);
    const std::string entry = usage_entry(firmware.out, head);
    ASSERT_NE(entry, "") << firmware.out;
    EXPECT_EQ(usage_entry(tool.out, head), entry) << tool.out;
  }
}

// mainproc's own arguments: a mistake is refused with one line that says
// what was wrong (the value shown as text) and a pointer to --help, exit
// status 2, before the firmware starts.
TEST(MainprocArguments, AMistakeIsRefusedWithWhatWasWrong) {
  const std::string hash = mainproc::build_git_hash();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"link", "--hash", hash.substr(0, 4)},
       "mainproc: --hash takes the firmware's 8-character git hash, not \"" + hash.substr(0, 4) + "\" (4 characters)"},
      {{"link", "--hash", ""}, "mainproc: --hash takes the firmware's 8-character git hash, not \"\" (0 characters)"},
      {{"link", "--hash", hash + "\x01"},
       "mainproc: --hash takes the firmware's 8-character git hash, not \"" + hash + "\\x01\" (9 characters)"},
      {{"bogus"}, "mainproc: unknown command \"bogus\""},
      {{"link", "--timeout", "-1"}, "mainproc: --timeout takes milliseconds (0 to 3600000), not \"-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    std::vector<std::string> argv = {E2E_MAINPROC, "--firmware", firmware_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_command(argv, "");
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.line + "\n(mainproc --help shows the commands and options)\n");
    EXPECT_EQ(run.out, "");
  }
}

// After --, the firmware's own --help is the firmware's to answer; a wait
// for the device that gives up names the option that gives it longer.
TEST(MainprocArguments, TheFirmwaresHelpAndAWaitThatGivesUp) {
  const std::vector<std::string> tool = {E2E_MAINPROC, "link", "--firmware", firmware_path()};
  std::vector<std::string> argv = tool;
  argv.insert(argv.end(), {"--", "--help"});
  const ToolRun help = run_command(argv, "");
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: firmware [options]\n", 0), 0u) << help.out;

  argv = tool;
  argv.insert(argv.end(), {"--timeout", "0"});
  const ToolRun gave_up = run_command(argv, "");
  EXPECT_EQ(gave_up.code, 1);
  EXPECT_TRUE(gave_up.err.ends_with(" within 0 ms (--timeout MS waits longer)\n")) << gave_up.err;
  EXPECT_EQ(std::count(gave_up.err.begin(), gave_up.err.end(), '\n'), 1) << gave_up.err;
}

}  // namespace
}  // namespace e2e
