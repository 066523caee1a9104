// Time since the scheduler started, for the commands that show it.
#pragma once

#include <stdint.h>

// Whole seconds since start-up. Counted on the kernel's tick together with its
// overflow count, so the figure keeps growing after the 32-bit tick wraps
// (every 49.7 days at 1000 ticks a second).
uint64_t cli_uptime_seconds(void);
