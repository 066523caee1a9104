// The system command registry.
#include "cli_si917/cli_si917.h"

#include "firmware_applications_si917/applications.h"
#include "vexu/core/record.h"

namespace {

constexpr const char* kCliRecord = "cli";

}  // namespace

extern "C" {

void cli_on_system_start(void) {
  CliRegistry* registry = cli_registry_alloc();
  cli_commands_init(registry);
  // Shells look their commands up here for the life of the system.
  vexu_record_create(kCliRecord, registry);
}

void cli_commands_init(CliRegistry* registry) {
  cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, NULL);
  for (size_t i = 0; i < DRAVIK_CLI_COMMANDS_COUNT; ++i) {
    const DravikInternalCommandApplication& command = DRAVIK_CLI_COMMANDS[i];
    cli_registry_add_command_ex(registry, command.name, command.flags, command.callback, NULL, command.stack_size);
  }
}

}  // extern "C"
