// A log line that a peer's traffic can cause once per frame, kept to at most
// one line per interval so that the log never becomes the bottleneck of the
// path that writes it (a line takes the serial log milliseconds).
//
//   static VexuLogLimit limit;
//   uint32_t unwritten;
//   if (vexu_log_limit_pass(&limit, 1000, &unwritten)) { VEXU_LOG_W(...); ... }
//
// The first occurrence passes at once; later ones within the interval only
// count, and the next one that passes reports how many did not. One writer
// thread per limit.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/kernel.h"

typedef struct {
  uint32_t last_tick;  // when the last line passed
  uint32_t held;       // occurrences since then that did not pass
  bool passed_once;
} VexuLogLimit;

// True when the line may be written now; then *unwritten is the number of
// occurrences held back since the last line that passed.
static inline bool vexu_log_limit_pass(VexuLogLimit* limit, uint32_t interval_ticks, uint32_t* unwritten) {
  const uint32_t now = vexu_get_tick();
  if (limit->passed_once && now - limit->last_tick < interval_ticks) {
    ++limit->held;
    return false;
  }
  *unwritten = limit->held;
  limit->held = 0;
  limit->last_tick = now;
  limit->passed_once = true;
  return true;
}
