// Helpers of the command tests: the system registry as the start-up hook
// leaves it, and a shell on a pipe with the system banner, driven the way the
// CLI over the link drives it (keystrokes into one end, output read back).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_si917/cli_si917.h"
#include "containers/pipe.h"
#include "runtime_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/record.h"

namespace commands_test {

inline const std::string kEnter = "\r";
inline const std::string kCtrlC = "\x03";
inline const std::string kPrompt = "\r\n917>: ";

// Runs the start-up hook and returns the registry it published.
inline CliRegistry* system_registry() {
  cli_on_system_start();
  auto* registry = static_cast<CliRegistry*>(vexu_record_open("cli"));
  vexu_record_close("cli");
  return registry;
}

// One shell with the system banner on one pipe; the test's end plays the
// terminal.
class Session {
 public:
  explicit Session(CliRegistry* registry, size_t pipe_capacity = 4096) {
    pipe_ = pipe_alloc(pipe_capacity, 1);
    terminal_ = pipe_.alices_side;
    shell_ = cli_shell_alloc(cli_main_motd, nullptr, pipe_.bobs_side, registry, nullptr);
    cli_shell_set_prompt(shell_, "917");
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
    banner_ = settle();
  }

  ~Session() {
    if (terminal_ != nullptr) pipe_free(terminal_);
    if (shell_ != nullptr) {
      cli_shell_join(shell_);
      cli_shell_free(shell_);
    }
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& banner() const { return banner_; }
  CliShell* shell() const { return shell_; }

  void type(const std::string& keys) { ASSERT_EQ(pipe_send(terminal_, keys.data(), keys.size()), keys.size()); }

  // Whatever is waiting now, without waiting for more.
  std::string take() {
    const size_t waiting = pipe_bytes_available(terminal_);
    std::string chunk(waiting, '\0');
    chunk.resize(pipe_receive(terminal_, chunk.data(), waiting));
    return chunk;
  }

  // Lets the shell work until it has been quiet for 30 ms, and returns what it
  // printed meanwhile.
  std::string settle() {
    std::string out;
    for (;;) {
      vexu_delay_ms(30);
      if (pipe_bytes_available(terminal_) == 0) return out;
      out += take();
    }
  }

  // Reads everything printed during the next `ms` milliseconds.
  std::string read_for(uint32_t ms) {
    std::string out;
    const uint32_t start = vexu_get_tick();
    while (vexu_get_tick() - start < ms) {
      vexu_delay_ms(10);
      out += take();
    }
    return out;
  }

  // Types `keys` and returns the output they caused.
  std::string keys(const std::string& keys) {
    type(keys);
    return settle();
  }

  // Types the interrupt key and returns what follows within 300 ms: a
  // long-running command looks at its input every 100 ms.
  std::string interrupt() {
    type(kCtrlC);
    return read_for(300);
  }

  // Runs one command line and returns its output without the echoed line and
  // the next prompt; a missing echo or prompt fails the test.
  std::string run(const std::string& line) {
    const std::string out = keys(line + kEnter);
    const std::string head = line + "\r\n";
    EXPECT_EQ(out.substr(0, head.size()), head) << line;
    EXPECT_GE(out.size(), head.size() + kPrompt.size()) << line;
    if (out.size() < head.size() + kPrompt.size()) return out;
    EXPECT_EQ(out.substr(out.size() - kPrompt.size()), kPrompt) << line << ": no prompt after the command";
    return out.substr(head.size(), out.size() - head.size() - kPrompt.size());
  }

 private:
  PipeSideBundle pipe_{};
  PipeSide* terminal_ = nullptr;
  CliShell* shell_ = nullptr;
  std::string banner_;
};

// How often `needle` occurs in `text`.
inline size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
  return n;
}

}  // namespace commands_test
