// libFuzzer target: the shell's key parser and line editor, as a terminal
// drives them: typed bytes into a real shell on a pipe (key parser, line
// editor and history, completions, the built-ins and the diagnostic
// commands), and the key parser alone on every byte.
//
// Input: one byte that sets how many bytes are typed at a time (1 + b % 32),
// then the typed bytes. Between two chunks the shell gets time to settle
// (longer than its lone-Esc timeout). After the last chunk the terminal hangs
// up, which ends the shell and any command it runs.
//
// Every byte sequence is valid terminal input, so any crash is a fault. So is
// a shell that does not end after the hang-up, and firmware heap not given
// back once it has.
#include <cstring>

#include "cli/shell/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "fuzz_registry.h"
#include "fuzz_runtime.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/thread_stdio.h"

namespace {

// In simulated time: a pause that ends a chunk's effects (the lone-Esc
// timeout is 10 ms), and the longest a chunk may keep the shell busy.
constexpr uint32_t kQuietMs = 15;
constexpr uint32_t kChunkLimitMs = 300;

struct Target {
  CliRegistry* registry = nullptr;
};
Target target;

void banner(void*) { vexu_thread_stdout_write("Welcome\r\n", 9); }

// Takes what the shell printed; true when there was something.
bool drain(PipeSide* terminal) {
  char buffer[256];
  bool any = false;
  for (size_t waiting; (waiting = pipe_bytes_available(terminal)) > 0;) {
    any |= pipe_receive(terminal, buffer, std::min(waiting, sizeof buffer)) > 0;
  }
  return any;
}

// Until a pause of kQuietMs passes without output.
void settle(PipeSide* terminal) {
  for (uint32_t waited = 0; waited < kChunkLimitMs; waited += kQuietMs) {
    vexu_delay_ms(kQuietMs);
    if (!drain(terminal)) return;
  }
}

void parse_keys(const uint8_t* data, size_t size) {
  CliAnsiParser* parser = cli_ansi_parser_alloc();
  for (size_t i = 0; i < size; ++i) {
    const CliAnsiParserResult result = cli_ansi_parser_feed(parser, static_cast<char>(data[i]));
    if (!result.is_done && (result.result.key != CliKeyUnrecognized || result.result.modifiers != CliModKeyNo)) {
      fuzz_runtime::fail("an incomplete key sequence gave a key");
    }
  }
  (void)cli_ansi_parser_feed_timeout(parser);
  cli_ansi_parser_free(parser);
}

void run_input(const uint8_t* data, size_t size) {
  if (size == 0) return;
  parse_keys(data + 1, size - 1);
  const size_t chunk = 1 + data[0] % 32;

  const PipeSideBundle pipe = pipe_alloc(1024, 1);
  PipeSide* terminal = pipe.alices_side;
  CliShell* shell = cli_shell_alloc(banner, nullptr, pipe.bobs_side, target.registry, nullptr);
  cli_shell_set_prompt(shell, "917");
  cli_shell_free_pipe_on_exit(shell);
  cli_shell_start(shell);
  settle(terminal);

  for (size_t at = 1; at < size;) {
    const size_t end = std::min(size, at + chunk);
    while (at < end) {
      const size_t room = std::min(end - at, pipe_spaces_available(terminal));
      if (room > 0) at += pipe_send(terminal, data + at, room);
      if (at < end) {
        // The shell (or a command that does not read) leaves the pipe full.
        vexu_delay_ms(1);
        drain(terminal);
        if (pipe_state(terminal) != PipeStateOpen) break;
      }
    }
    if (pipe_state(terminal) != PipeStateOpen) break;
    settle(terminal);
  }

  pipe_free(terminal);
  cli_shell_join(shell);
  cli_shell_free(shell);
  fuzz_runtime::check_heap();
}

void setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  target.registry = fuzz_registry::alloc();
  const uint8_t warm_up[] = {31, 'h', 'e', 'l', 'p', '\r', 'f', 'r', 'e', 'e', '\r'};
  run_input(warm_up, sizeof warm_up);
  fuzz_runtime::set_heap_baseline();
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
