/*
 * Builds a command registry from a fixed table of names and callbacks, registering each row with
 * default flags, a null context and the same final argument of 2048; each call to alloc makes a
 * new registry.
 */
#include "fuzz_registry.h"

#include "cli_commands_common/cli_commands_common.h"

namespace fuzz_registry {

CliRegistry* alloc() {
  struct Row {
    const char* name;
    CliCommandExecuteCallback callback;
  };
  static constexpr Row kRows[] = {
      {"echo", cli_command_echo}, {"uptime", cli_command_uptime},
      {"free", cli_command_free}, {"free_blocks", cli_command_free_blocks},
      {"top", cli_command_top},   {"log", cli_command_log},
  };
  CliRegistry* registry = cli_registry_alloc();
  for (const Row& row : kRows) {
    cli_registry_add_command_ex(registry, row.name, CliCommandFlagDefault, row.callback, nullptr, 2048);
  }
  return registry;
}

}  // namespace fuzz_registry
