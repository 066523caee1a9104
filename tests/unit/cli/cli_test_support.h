// Helpers of the CLI tests: a shell driven through a pipe the way the CLI over
// the link drives it (keystrokes into one end, the shell's output read back
// from it), and the key sequences a terminal sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "runtime_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_stdio.h"

namespace cli_test {

// Keys as a terminal sends them.
inline const std::string kUp = "\033[A";
inline const std::string kDown = "\033[B";
inline const std::string kRight = "\033[C";
inline const std::string kLeft = "\033[D";
inline const std::string kHome = "\033[H";
inline const std::string kEnd = "\033[F";
inline const std::string kCtrlLeft = "\033[1;5D";
inline const std::string kCtrlRight = "\033[1;5C";
inline const std::string kBackspace = "\x08";
inline const std::string kDel = "\x7f";
inline const std::string kCtrlW = "\x17";
inline const std::string kCtrlL = "\x0c";
inline const std::string kCtrlC = "\x03";
inline const std::string kCtrlD = "\x04";
inline const std::string kTab = "\t";
inline const std::string kEsc = "\033";
inline const std::string kEnter = "\r";

inline std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += text;
  return out;
}

inline std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

// What Ctrl+L prints for the prompt "917": the whole line with the cursor
// column, which shows the editor's text and cursor.
inline std::string redraw(const std::string& text, size_t cursor) {
  return "\033[2J\033[3J\033[1;1H917>: " + text + format("\033[%zuG", 7 + cursor);
}

// A name padded to one cell of the completion grid.
inline std::string cell(const std::string& name) { return name + std::string(30 - name.size(), ' '); }

inline void print_banner(void*) { vexu_thread_stdout_write("Welcome\r\n", 9); }

// One shell on one pipe. The test's end of the pipe plays the terminal.
class Session {
 public:
  explicit Session(CliRegistry* registry, const char* prompt = "917",
                   const CliCommandExternalConfig* ext_config = nullptr) {
    pipe_ = pipe_alloc(4096, 1);
    terminal_ = pipe_.alices_side;
    shell_ = cli_shell_alloc(print_banner, nullptr, pipe_.bobs_side, registry, ext_config);
    cli_shell_set_prompt(shell_, prompt);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    banner_ = settle();
  }

  ~Session() {
    if (terminal_ != nullptr) {
      pipe_free(terminal_);
    }
    join();
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CliShell* shell() { return shell_; }
  PipeSide* terminal() { return terminal_; }
  // What the shell printed before the first key.
  const std::string& banner() const { return banner_; }

  void type(const std::string& keys) {
    ASSERT_NE(terminal_, nullptr);
    ASSERT_EQ(pipe_send(terminal_, keys.data(), keys.size()), keys.size());
  }

  // Lets the shell work until it waits for input again, and returns what it
  // printed meanwhile.
  std::string settle() {
    std::string out;
    for (;;) {
      vexu_delay_ms(30);
      const size_t waiting = pipe_bytes_available(terminal_);
      if (waiting == 0) {
        return out;
      }
      std::string chunk(waiting, '\0');
      chunk.resize(pipe_receive(terminal_, chunk.data(), waiting));
      out += chunk;
    }
  }

  // Types `keys` and returns the output they caused.
  std::string keys(const std::string& keys) {
    type(keys);
    return settle();
  }

  // Closes the terminal's end of the pipe.
  void hang_up() {
    pipe_free(terminal_);
    terminal_ = nullptr;
  }

  // Waits for the shell to end and frees it (the shell frees its own end).
  void join() {
    if (shell_ != nullptr) {
      cli_shell_join(shell_);
      cli_shell_free(shell_);
      shell_ = nullptr;
    }
  }

 private:
  PipeSideBundle pipe_{};
  PipeSide* terminal_ = nullptr;
  CliShell* shell_ = nullptr;
  std::string banner_;
};

}  // namespace cli_test
