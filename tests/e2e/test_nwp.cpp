// The network processor seen from the board endpoint: booted by the Wi-Fi
// service with the device's configuration, its calls logged, its failures
// armed from outside, its flash in the state folder.
#include <gtest/gtest.h>
#include <cstdio>
#include <vector>

#include <chrono>
#include <thread>

#include "e2e_support.h"

using namespace e2e;

TEST(Nwp, BootedWithTheDeviceConfigurationAndSteeredFromOutside) {
  TempDir state;
  FirmwareProcess firmware({.args = {"--state", state.path()}, .link = true});
  BoardClient& board = firmware.board();
  ASSERT_TRUE(eventually([&] { return board.command("nwp state?").rfind("nwp state started", 0) == 0; }));
  const std::string boot = board.command("nwp state?");
  EXPECT_NE(boot.find("boot_option=0x31"), std::string::npos) << boot;
  EXPECT_NE(boot.find("coex_mode=0xD"), std::string::npos) << boot;
  EXPECT_NE(boot.find("ext_custom_feature_bit_map=0xA0402000"), std::string::npos) << boot;
  EXPECT_NE(board.command("nwp calls?").find("sl_wifi_init boot_option=0x31"), std::string::npos);

  EXPECT_EQ(board.command("nwp fail sl_si91x_wrap 0x21 2"), "ok");
  EXPECT_EQ(board.command("nwp fail sl_si91x_wrap 0 0"), "ok");
  EXPECT_EQ(board.command("nwp calls clear"), "ok");
  // The services' start-up may still be calling; what was logged is gone.
  const std::string cleared = board.command("nwp calls?");
  EXPECT_EQ(cleared.rfind("nwp calls", 0), 0u) << cleared;
  EXPECT_EQ(cleared.find("sl_wifi_init"), std::string::npos) << cleared;
  EXPECT_EQ(board.command("nwp fail no_such_call 1").rfind("error", 0), 0u);
  EXPECT_EQ(board.command("nwp fail sl_si91x_aes x").rfind("error", 0), 0u);
  EXPECT_NE(board.command("help").find("nwp fail CALL STATUS [COUNT [AFTER]]"), std::string::npos);
  EXPECT_TRUE(firmware.running());
}

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// (type, id) of every record of the Main partition.
std::vector<std::pair<uint32_t, uint32_t>> main_records(const std::vector<uint8_t>& flash) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t at = 0; at + 28 < 0x3FFF && le32(flash, at) == 0x44524156;) {
    out.push_back({le32(flash, at + 8), le32(flash, at + 16)});
    at += 28 + (flash[at + 6] | flash[at + 7] << 8);
  }
  return out;
}

}  // namespace

// A fresh device is provisioned at its first boot; a restart on the same
// state folder keeps its records as they were.
TEST(Nwp, FreshDeviceIsProvisionedOnce) {
  TempDir state;
  const std::string flash_file = state.file("nwp_common_flash.bin");
  std::vector<uint8_t> first;
  {
    FirmwareProcess firmware({.args = {"--state", state.path()}, .link = true});
    ASSERT_TRUE(eventually([&] { return firmware.board().command("nwp state?").rfind("nwp state started", 0) == 0; }));
    first = file_bytes(flash_file);
  }
  ASSERT_GE(first.size(), 0x5000u);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {12, 16}, {12, 17}, {8, 17}, {13, 0}, {13, 1}, {13, 2}, {14, 0}, {14, 1}, {14, 2}, {14, 3},
      {14, 4},  {15, 0},  {15, 1}, {15, 2}, {15, 3}, {15, 4}, {15, 5}, {15, 6}, {15, 7}, {15, 8}};
  EXPECT_EQ(main_records(first), expected);
  {
    FirmwareProcess firmware({.args = {"--state", state.path()}, .link = true});
    ASSERT_TRUE(eventually([&] { return firmware.board().command("nwp state?").rfind("nwp state started", 0) == 0; }));
    EXPECT_EQ(file_bytes(flash_file), first);
  }
}
