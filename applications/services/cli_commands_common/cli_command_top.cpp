// "top": the thread table with CPU shares and heap figures, refreshed in place.
#include "cli/cli_args.h"
#include "cli_commands_common/cli_commands_common.h"
#include "cli_commands_common/cli_uptime.h"
#include "print/print.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_list.h"
#include "vexu/core/thread_stdio.h"

namespace {

constexpr int kDefaultIntervalMs = 1000;
// Longest stretch between two looks at the pipe while waiting for the next
// pass, so that the interrupt key stops even a long interval promptly.
constexpr uint32_t kPollSliceMs = 100;

void print_pass(VexuThreadList* list, bool cursor_home) {
  const uint64_t uptime = cli_uptime_seconds();
  vexu_thread_enumerate(list);
  const size_t count = vexu_thread_list_size(list);

  if (cursor_home) {
    printf_("\033[1;1H");
  }
  // The list gives the interrupt time as a fraction; the line shows percent.
  printf_("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", count,
          static_cast<double>(vexu_thread_list_get_isr_time(list)) * 100.0, static_cast<unsigned long>(uptime / 3600),
          static_cast<unsigned long>(uptime % 3600 / 60), static_cast<unsigned long>(uptime % 60));
  printf_("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
          memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
  printf_("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
          "Stack", "Stack Min", "Heap", "%CPU");
  for (size_t i = 0; i < count; ++i) {
    const VexuThreadListItem* item = vexu_thread_list_get_at(list, i);
    printf_("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id, item->name, item->state,
            static_cast<int>(item->priority), static_cast<unsigned long>(item->stack_address),
            static_cast<unsigned long>(item->stack_size), static_cast<unsigned long>(item->stack_min_free), item->heap,
            static_cast<double>(item->cpu));
  }
  printf_("\033[0J");
  vexu_thread_stdout_flush();
}

// Waits `interval_ms`; false when the user stopped the command meanwhile.
bool wait_for_next_pass(PipeSide* pipe, uint32_t interval_ms) {
  const uint32_t start = vexu_get_tick();
  const uint32_t ticks = vexu_ms_to_ticks(interval_ms);
  for (;;) {
    const uint32_t elapsed = vexu_get_tick() - start;
    if (elapsed >= ticks) {
      return true;
    }
    const uint32_t left = ticks - elapsed;
    vexu_delay_tick(left < kPollSliceMs ? left : kPollSliceMs);
    if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
      return false;
    }
  }
}

}  // namespace

extern "C" void cli_command_top(PipeSide* pipe, VexuString* args, void* /*context*/) {
  int interval = kDefaultIntervalMs;
  int parsed = 0;
  if (args_read_int_and_trim(args, &parsed)) {
    interval = parsed;
  }

  VexuThreadList* list = vexu_thread_list_alloc();
  if (interval <= 0) {
    // One table and done: no long-running command, so what was typed ahead
    // (the next command line) stays in the pipe for the shell.
    print_pass(list, interval != 0);
  } else {
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
      print_pass(list, true);
      if (!wait_for_next_pass(pipe, static_cast<uint32_t>(interval))) {
        break;
      }
    }
  }
  vexu_thread_list_free(list);
}
