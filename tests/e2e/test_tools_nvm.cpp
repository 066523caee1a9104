// nvm_test through the shell over the link: its commands and texts, the
// fixed test leaving every other user's objects (the BLE bond) alone, and
// objects that survive a restart on a state folder.
#include <gtest/gtest.h>

#include <string>

#include "tool_session.h"

namespace e2e {
namespace {

const std::string kNvmBanner =
    "\r\n+----------------------------+\r\n"
    "| Welcome to nvm test shell! |\r\n"
    "+----------------------------+\r\n\r\n"
    "Read the manual: " NVM_TEST_MANUAL_URL_1
    "\r\n"
    "Read the manual: " NVM_TEST_MANUAL_URL_2
    "\r\n"
    "\r\nnvm_test>: ";

std::string hex_digits(size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(i >> 4) & 15];
    out += kDigits[i & 15];
  }
  return out;
}

struct Case {
  std::string line;
  std::string out;
};

TEST(NvmTestTool, CommandsPrintTheirExactTexts) {
  TempDir state;
  ToolDevice device({"--state", state.path()});
  // A bond of the BLE service and an object longer than a read shows.
  const std::string bond = hex_digits(40);
  ASSERT_EQ(device.board().command("nvm3 write 0x10001 " + bond), "ok");
  ASSERT_EQ(device.board().command("nvm3 write 0x20000 " + hex_digits(150)), "ok");

  EXPECT_EQ(device.enter("nvm_test", "nvm_test"), "nvm_test\r\n" + kNvmBanner);
  const Case cases[] = {
      {"write 65540 DEADBEEF", "Wrote 4 bytes to key 0x10004\r\n"},
      {"read 65540", "Read 4 bytes: DEADBEEF\r\n"},
      // Two digits a byte, leading zeros kept.
      {"write 65541 0A0B00", "Wrote 3 bytes to key 0x10005\r\n"},
      {"read 65541", "Read 3 bytes: 0A0B00\r\n"},
      {"write 65542 " + hex_digits(100), "Wrote 100 bytes to key 0x10006\r\n"},
      {"read 65542", "Read 100 bytes: " + hex_digits(100) + "\r\n"},
      {"write 65542 " + hex_digits(101), "Data too long: 101 > 100\r\n"},
      {"read 131072", "Read 100 bytes: " + hex_digits(100) + "\r\n"},
      {"read 65536", "Failed to find key 0x10000\r\n"},
      {"read", "Usage: read <key>\r\n"},
      {"read x", "Usage: read <key>\r\n"},
      {"write 65541 ABC", "Usage: write <key> <hex data>\r\n"},
      {"write 65541 A", "Usage: write <key> <hex data>\r\n"},
      {"write 65541", "Usage: write <key> <hex data>\r\n"},
      {"write 65541 ZZ", "Usage: write <key> <hex data>\r\n"},
      {"write", "Usage: write <key> <hex data>\r\n"},
      {"del", "Usage: del <key>\r\n"},
      {"del 65536", "Failed to find key 0x10000\r\n"},
      {"del 65540", "Deleted key 0x10004\r\n"},
      {"read 65540", "Failed to find key 0x10004\r\n"},
      // A key outside the store's range is no object.
      {"read -1", "Failed to find key 0xFFFFFFFF\r\n"},
      {"test", "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10002 OK\r\n"},
      {"read 65536", "Failed to find key 0x10000\r\n"},
      {"read 65537", "Read 40 bytes: " + bond + "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(device.run(c.line), c.out) << c.line;
  // The test's counter, and the bond as it was.
  EXPECT_EQ(device.board().command("nvm3 read 0x10002"), "nvm3 counter 7");
  EXPECT_EQ(device.board().command("nvm3 read 0x10001"), "nvm3 data " + bond);

  EXPECT_EQ(device.run("erase"), "Erasing nvm storage...\r\nSuccessfully erased nvm storage\r\n");
  EXPECT_EQ(device.run("read 65537"), "Failed to find key 0x10001\r\n");
  EXPECT_EQ(device.board().command("nvm3 fail writeData 0x0E00000A 1"), "ok");
  EXPECT_EQ(device.run("write 65540 AA"), "Failed to write 1 bytes to key 0x10004\r\n");
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  EXPECT_EQ(device.system("echo back"), "back\r\n");
}

TEST(NvmTestTool, ObjectsSurviveARestart) {
  TempDir state;
  {
    ToolDevice device({"--state", state.path()});
    device.enter("nvm_test", "nvm_test");
    ASSERT_EQ(device.run("write 70000 C0FFEE"), "Wrote 3 bytes to key 0x11170\r\n");
    device.leave();
  }
  ToolDevice device({"--state", state.path()});
  device.enter("nvm_test", "nvm_test");
  EXPECT_EQ(device.run("read 70000"), "Read 3 bytes: C0FFEE\r\n");
}

}  // namespace
}  // namespace e2e
