// The system command line: the registry the start-up hook publishes, the
// banner of shells over the link, and "device_info".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_commands_common/cli_commands_common.h"
#include "cli_si917/cli_si917.h"
#include "commands_test_support.h"
#include "crash/crash.h"
#include "firmware_applications_si917/applications.h"
#include "runtime_test.h"
#include "sim/soc.h"
#include "siwx917_regs.h"
#include "version/version.h"
#include "vexu/core/record.h"
#include "vexu/core/vexu_string.h"

namespace {

using commands_test::kPrompt;
using commands_test::Session;
using commands_test::system_registry;

// One expected entry of the built-in command table. The position in kRows counts as much as the
// content: the same index is used for DRAVIK_CLI_COMMANDS, while the registry is searched by name.
struct Row {
  const char* name;
  size_t stack;
  // With NULL the callback is still compared, but only with the entry at the same index of
  // DRAVIK_CLI_COMMANDS.
  CliCommandExecuteCallback callback;  // NULL: another subsystem's command
};

// The built-in commands in table order.
const Row kRows[] = {
    {"crash", 2048, crash_cli_command},
    {"ble_test", 2048, nullptr},
    {"ble_usart_echo", 2048, nullptr},
    {"echo", 2048, cli_command_echo},
    {"free_blocks", 2048, cli_command_free_blocks},
    {"ble_ibeacon", 2048, nullptr},
    {"ble_per_test", 2048, nullptr},
    {"nvm_test", 2048, nullptr},
    {"top", 2048, cli_command_top},
    {"crypto_test", 4096, nullptr},
    {"wifi_calibration", 2048, nullptr},
    {"wifi_cli_test", 2048, nullptr},
    {"wifi_rf_test", 2048, nullptr},
    {"uptime", 2048, cli_command_uptime},
    {"free", 2048, cli_command_free},
    {"log", 2048, cli_command_log},
    {"crypto", 5120, nullptr},
};

// Returns a copy of the registry's entry. The copy starts zeroed and a miss is only an EXPECT
// failure, so after an unknown name the caller goes on and compares against null and zero fields.
// The key belongs to this function and is freed here.
CliRegistryCommand lookup(CliRegistry* registry, const char* name) {
  CliRegistryCommand command{};
  VexuString* key = vexu_string_alloc_set_str(name);
  EXPECT_TRUE(cli_registry_get_command(registry, key, &command)) << name;
  vexu_string_free(key);
  return command;
}

TEST(CliSystem, HookPublishesTheRegistryWithEveryBuiltInCommand) {
  runtime_test::run([] {
    // Fatal on a mismatch, because the loops below index both tables with one counter.
    ASSERT_EQ(DRAVIK_CLI_COMMANDS_COUNT, std::size(kRows));
    for (size_t i = 0; i < DRAVIK_CLI_COMMANDS_COUNT; ++i) {
      EXPECT_STREQ(DRAVIK_CLI_COMMANDS[i].name, kRows[i].name) << i;
    }

    CliRegistry* registry = system_registry();
    ASSERT_NE(registry, nullptr);
    // The lock covers only the reading of the container's size and is released before the lookups
    // call into the registry again.
    cli_registry_lock(registry);
    // The extra one is device_info, which is registered besides the table: 17 rows make 18
    // commands.
    EXPECT_EQ(cli_registry_get_commands(registry)->size(), std::size(kRows) + 1);
    cli_registry_unlock(registry);

    const CliRegistryCommand device_info = lookup(registry, "device_info");
    EXPECT_EQ(device_info.execute_callback, cli_command_device_info);
    EXPECT_EQ(device_info.flags, CliCommandFlagParallelSafe);
    EXPECT_EQ(device_info.stack_depth, 4096u);
    EXPECT_EQ(device_info.context, nullptr);

    for (size_t i = 0; i < std::size(kRows); ++i) {
      const Row& row = kRows[i];
      const CliRegistryCommand command = lookup(registry, row.name);
      // Checked for every row, so a command with no callback in kRows must still be registered
      // with the one its table entry names.
      EXPECT_EQ(command.execute_callback, DRAVIK_CLI_COMMANDS[i].callback) << row.name;
      if (row.callback != nullptr) {
        EXPECT_EQ(command.execute_callback, row.callback) << row.name;
      }
      EXPECT_EQ(command.flags, CliCommandFlagDefault) << row.name;
      EXPECT_EQ(command.stack_depth, row.stack) << row.name;
      EXPECT_EQ(command.context, nullptr) << row.name;
      EXPECT_EQ(command.run_semaphore, nullptr) << row.name;
    }
  });
}

TEST(CliSystem, BannerThenFirmwareVersionThenPrompt) {
  runtime_test::run([] {
    Session session(system_registry());
    const Version* v = version_get();
    // The version fields come from version_get(), so the text fits whichever build runs the test.
    // A dirty build puts "-dirty" directly behind the hash, before " built on".
    const std::string expected =
        std::string(
            "\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar \033[93m917\033[97m Command Line "
            "Interface!\r\nRead the manual: [insert docs link here]\r\nRun `help` or `?` to list available "
            "commands\r\n\r\n\033[0m") +
        "Firmware version: " + version_get_gitbranch(v) + " " + version_get_version(v) + " (" + version_get_githash(v) +
        (version_get_dirty_flag(v) ? "-dirty" : "") + " built on " + version_get_builddate(v) + ")\r\n" + kPrompt;
    EXPECT_EQ(session.banner(), expected);
  });
}

// "help" shows the built-in commands next to the shell's own.
TEST(CliSystem, HelpListsTheSystemCommands) {
  runtime_test::run([] {
    Session session(system_registry());
    const std::string out = session.keys("help" + commands_test::kEnter);
    for (const Row& row : kRows) {
      // The padding to 30 columns is part of the search, so a name can't be found as the start of
      // a longer one: "free" needs 26 spaces after it, which "free_blocks" doesn't have.
      EXPECT_NE(out.find(row.name + std::string(30 - strlen(row.name), ' ')), std::string::npos) << row.name;
    }
    EXPECT_NE(out.find("device_info"), std::string::npos);
  });
}

TEST(CliSystem, DeviceInfoPrintsEveryPairPaddedToThirtyColumns) {
  runtime_test::Options options;
  options.before_start = [] {
    sim::SocConfig config;
    // All zero except the two bytes set below, so the debug and variant lines checked at the end
    // depend on those alone.
    config.mbr.assign(MBR_SIZE, 0);
    config.mbr[0x194] = 0xA7;     // boot record variant
    config.mbr[0x162] = 1u << 2;  // debug port of this core closed
    sim::soc_init(config);
  };
  runtime_test::run(
      [] {
        // Left by the Wi-Fi service once it has tried the network processor.
        vexu_record_create("wifi", nullptr);
        Session session(system_registry());
        const std::string out = session.run("device_info");

        std::vector<std::string> lines;
        for (size_t start = 0; start < out.size();) {
          // A missing line end has to stop the test here: npos + 2 wraps to 1, and the loop would
          // start over from there without end.
          const size_t end = out.find("\r\n", start);
          ASSERT_NE(end, std::string::npos) << "unterminated line: " << out.substr(start);
          lines.push_back(out.substr(start, end - start));
          start = end + 2;
        }
        // Fatal, since the checks below use fixed positions up to lines[25].
        ASSERT_EQ(lines.size(), 26u) << out;

        const Version* v = version_get();
        // Builds the expected line: "sl_wifi_mac" has 11 characters, so 19 spaces follow before ":
        // ". A key longer than 30 would make the unsigned count wrap.
        auto line = [](const std::string& key, const std::string& value) {
          return key + std::string(30 - key.size(), ' ') + ": " + value;
        };
        EXPECT_EQ(lines[0], line("sl_firmware_commit", version_get_githash(v)));
        EXPECT_EQ(lines[3], line("sl_firmware_version", version_get_version(v)));
        // The "wifi" record exists but was created with a null pointer, and the values are then
        // shown as unknown.
        EXPECT_EQ(lines[10], line("sl_wifi_mac", "unknown"));
        EXPECT_EQ(lines[12], line("sl_nwp_firmware", "unknown"));
        EXPECT_EQ(lines[23], line("sl_m4_debug", "false"));
        // Only the bit for this core was set, so the network processor's debug port still reads as
        // open.
        EXPECT_EQ(lines[24], line("sl_nwp_debug", "true"));
        EXPECT_EQ(lines[25], line("sl_mbr_variant", "a7"));
        for (const std::string& l : lines) {
          // Thirty columns of key plus ": " make 32, so an empty value passes. The check is fatal
          // because substr(30, 2) throws on a line shorter than 30.
          ASSERT_GE(l.size(), 32u) << l;
          EXPECT_EQ(l.substr(30, 2), ": ") << l;
          EXPECT_EQ(l.substr(0, 3), "sl_") << l;
        }
      },
      options);
}

}  // namespace
