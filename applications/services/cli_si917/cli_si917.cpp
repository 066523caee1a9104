// The system command registry and the banner of shells over the link.
#include "cli_si917/cli_si917.h"

#include "firmware_applications_si917/applications.h"
#include "print/print.h"
#include "version/version.h"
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

void cli_main_motd(void* /*context*/) {
  printf_(
      "\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar \033[93m917\033[97m Command Line Interface!\r\n"
      "Read the manual: [insert docs link here]\r\n"
      "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
  const Version* version = version_get();
  if (version != NULL) {
    printf_("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version),
            version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
  }
}

}  // extern "C"
