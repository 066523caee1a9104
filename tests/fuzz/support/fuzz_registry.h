// The command registry of the shell fuzz targets: the diagnostic commands
// every shell over the link offers (echo, uptime, free, free_blocks, top,
// log), as the system registry holds them. Commands that touch the board's
// peripherals are left out: the fuzz board has none.
#pragma once

#include "cli/cli_registry.h"

namespace fuzz_registry {

CliRegistry* alloc();

}  // namespace fuzz_registry
