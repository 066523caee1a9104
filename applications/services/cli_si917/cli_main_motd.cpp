// The banner of shells over the link.
#include "cli_si917/cli_si917.h"

#include "print/print.h"
#include "version/version.h"

extern "C" {

// Prints a coloured greeting, then one firmware line if version data exists; without it the
// greeting stands alone.
void cli_main_motd(void* /*context*/) {
  // The closing \033[0m resets the colours, so the version line and later shell output use the
  // terminal's defaults.
  printf_(
      "\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar \033[93m917\033[97m Command Line Interface!\r\n"
      "Read the manual: [insert docs link here]\r\n"
      "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
  const Version* version = version_get();
  if (version != NULL) {
    printf_("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version), version_get_dirty_flag(version) ? "-dirty" : "",
            version_get_builddate(version));
  }
}

}  // extern "C"
