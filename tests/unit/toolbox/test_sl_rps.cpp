/*
 * Checks the text that `sl_rps_format_nwp_version` makes from a version record, and that a null
 * string or null record halts. One string is reused for all cases and starts with longer text, so
 * a formatter that appended or left a tail behind would fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formatters/sl_rps/sl_rps.h"
#include "runtime_test.h"
#include "vexu/core/vexu_string.h"

namespace {

struct VersionCase {
  SlRpsNwpVersion version;
  const char* text;
};

// The text does not follow record order: it is chip_id and rom_id in lowercase hex without
// padding, then major, minor, security, patch, customer_id and build in decimal. The record 1 to 8
// shows each position: chip_id 7 and rom_id 6 give "76", followed by 1.2.5.3.8.4.
TEST(SlRpsFormatNwpVersion, ReplacesTheTextWithIdsThenNumbers) {
  // Fields in record order: major, minor, patch, build, security, rom_id, chip_id, customer_id.
  const std::vector<VersionCase> cases = {
      {{2, 13, 0, 3, 4, 0xB, 0x1, 0}, "1b.2.13.4.0.0.3"},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "76.1.2.5.3.8.4"},
      {{255, 255, 255, 255, 255, 0xFF, 0xAB, 255}, "abff.255.255.255.255.255.255"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "00.0.0.0.0.0.0"},
  };
  runtime_test::run([&] {
    VexuString* text = vexu_string_alloc_set_str("previous content, longer than the version text");
    for (const auto& c : cases) {
      sl_rps_format_nwp_version(text, &c.version);
      EXPECT_STREQ(vexu_string_get_cstr(text), c.text);
      // The stored size is checked apart from the characters, as `EXPECT_STREQ` stops at the first
      // null.
      EXPECT_EQ(vexu_string_size(text), std::string(c.text).size());
    }
    vexu_string_free(text);
  });
}

TEST(SlRpsFormatNwpVersionDeathTest, MissingArgumentCrashes) {
  const std::vector<std::function<void()>> misuses = {
      [] {
        const SlRpsNwpVersion version{};
        sl_rps_format_nwp_version(nullptr, &version);
      },
      [] { sl_rps_format_nwp_version(vexu_string_alloc(), nullptr); },
  };
  for (const auto& misuse : misuses) {
    EXPECT_EXIT(runtime_test::run_here(misuse), testing::ExitedWithCode(sim_test::kHaltExitCode),
                "\\[Test\\] vexu_check failed");
  }
}

}  // namespace
