// The small diagnostic commands: echo, uptime and the heap figures.
#include "cli_commands_common/cli_commands_common.h"

#include "FreeRTOS.h"
#include "cli_commands_common/cli_uptime.h"
#include "print/print.h"
#include "task.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/vexu_string.h"

uint64_t cli_uptime_seconds(void) {
  // The kernel's time-out state holds the tick and how often it wrapped, read
  // together.
  TimeOut_t now;
  vTaskSetTimeOutState(&now);
  const uint64_t ticks = (static_cast<uint64_t>(static_cast<uint32_t>(now.xOverflowCount)) << 32) |
                         static_cast<uint32_t>(now.xTimeOnEntering);
  return ticks / vexu_kernel_get_tick_frequency();
}

extern "C" {

void cli_command_echo(PipeSide* /*pipe*/, VexuString* args, void* /*context*/) {
  printf_("%s\r\n", vexu_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* /*pipe*/, VexuString* /*args*/, void* /*context*/) {
  const uint64_t seconds = cli_uptime_seconds();
  printf_("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
          static_cast<unsigned long>(seconds % 86400 / 3600), static_cast<unsigned long>(seconds % 3600 / 60),
          static_cast<unsigned long>(seconds % 60));
}

void cli_command_free(PipeSide* /*pipe*/, VexuString* /*args*/, void* /*context*/) {
  // All figures first: printing allocates the thread's output buffer, which
  // would move the later ones.
  const size_t free_heap = memmgr_get_free_heap();
  const size_t total_heap = memmgr_get_total_heap();
  const size_t minimum_heap = memmgr_get_minimum_free_heap();
  const size_t max_heap_block = memmgr_heap_get_max_free_block();
  const size_t pool_free = memmgr_pool_get_free();
  const size_t max_pool_block = memmgr_pool_get_max_block();
  printf_("Free heap size: %zu\r\n", free_heap);
  printf_("Total heap size: %zu\r\n", total_heap);
  printf_("Minimum heap size: %zu\r\n", minimum_heap);
  printf_("Maximum heap block: %zu\r\n", max_heap_block);
  printf_("Pool free: %zu\r\n", pool_free);
  printf_("Maximum pool block: %zu\r\n", max_pool_block);
}

void cli_command_free_blocks(PipeSide* /*pipe*/, VexuString* /*args*/, void* /*context*/) {
  memmgr_heap_printf_free_blocks();
}

}  // extern "C"
