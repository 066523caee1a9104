// Channel Cli's header byte, and the messages from the main processor that
// stop the device because they break the protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_intercom_test_support.h"

namespace {

using cli_intercom_test::Bytes;
using cli_intercom_test::ShellBoard;
using cli_intercom_test::wait_until;

struct HeaderCase {
  CliIntercomMessageType type;
  uint8_t length;
  uint8_t header;
};

TEST(CliIntercomHeader, TypeInTheTopTwoBitsLengthInTheRest) {
  const std::vector<HeaderCase> cases = {
      {CliIntercomMessageTypeDisconnect, 0, 0x40},
      {CliIntercomMessageTypeData, 0, 0x80},
      {CliIntercomMessageTypeData, 5, 0x85},
      {CliIntercomMessageTypeData, 63, 0xBF},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.header));
    EXPECT_EQ(cli_intercom_construct_status(c.type, c.length), c.header);
    CliIntercomMessageType type;
    uint8_t length;
    cli_intercom_parse_status(c.header, &type, &length);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(length, c.length);
  }
  // Spawn is parsed (only the peer sends it), and type 3 is handed back for
  // the receiver to reject.
  CliIntercomMessageType type;
  uint8_t length;
  cli_intercom_parse_status(0x00, &type, &length);
  EXPECT_EQ(type, CliIntercomMessageTypeSpawn);
  EXPECT_EQ(length, 0);
  cli_intercom_parse_status(0xC5, &type, &length);
  EXPECT_EQ(static_cast<int>(type), 3);
  EXPECT_EQ(length, 5);
}

struct BadHeaderCase {
  const char* what;
  std::function<void()> call;
};

TEST(CliIntercomHeader, HeadersThatCannotBeSentOrReceivedCrash) {
  CliIntercomMessageType type;
  uint8_t length;
  const std::vector<BadHeaderCase> cases = {
      {"this side never sends Spawn", [] { cli_intercom_construct_status(CliIntercomMessageTypeSpawn, 0); }},
      {"64 bytes do not fit", [] { cli_intercom_construct_status(CliIntercomMessageTypeData, 64); }},
      {"type 3", [] { cli_intercom_construct_status(static_cast<CliIntercomMessageType>(3), 0); }},
      {"Spawn with a length", [&] { cli_intercom_parse_status(0x01, &type, &length); }},
      {"Disconnect with a length", [&] { cli_intercom_parse_status(0x7F, &type, &length); }},
  };
  for (const BadHeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runtime_test::run_here(c.call), testing::ExitedWithCode(cli_intercom_test::kHalt),
                "\\[CRASH\\]\\[Test\\] vexu_assert failed");
  }
}

struct BadMessageCase {
  const char* what;
  Bytes payload;
  const char* crash;  // regular expression
};

// The peer's messages must be well formed and in sequence; the device stops
// at the first that is not, before any shell sees it.
TEST(CliIntercomProtocol, MalformedOrOutOfSequenceMessagesStopTheDevice) {
  const std::vector<BadMessageCase> cases = {
      {"Data header for 5 bytes in a 7-byte frame",
       {0x85, 'h', 'e', 'l', 'l', 'o', '!'},
       "\\[CRASH\\]\\[IntercomRxSrv\\] vexu_assert failed"},
      {"Data header for 5 bytes with 4",
       {0x85, 'h', 'e', 'l', 'l'},
       "\\[CRASH\\]\\[IntercomRxSrv\\] vexu_assert failed"},
      {"Spawn with a length", {0x01, 'x'}, "\\[CRASH\\]\\[IntercomRxSrv\\] vexu_assert failed"},
      {"Disconnect with a length", {0x41, 'x'}, "\\[CRASH\\]\\[IntercomRxSrv\\] vexu_assert failed"},
      {"an empty frame", {}, "\\[CRASH\\]\\[IntercomRxSrv\\] vexu_assert failed"},
      {"type 3", {0xC0}, "\\[CRASH\\]\\[IntercomRxSrv\\] Fatal Error"},
      {"a second Spawn while the shell runs", {0x00}, "\\[CRASH\\]\\[CliIntercomSrv\\] vexu_check failed"},
  };
  for (const BadMessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runtime_test::run_here([&] {
                  ShellBoard board(cli_registry_alloc());
                  ASSERT_TRUE(board.link) << board.link_error;
                  board.open_shell();
                  board.term().send(c.payload);
                  // The peer's bytes arrive in wall time while simulated time
                  // may run ahead: give the device up to 20 s of the host's time.
                  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                  while (std::chrono::steady_clock::now() < give_up) vexu_delay_ms(10);
                  _exit(1);  // the device went on
                }),
                testing::ExitedWithCode(cli_intercom_test::kHalt), c.crash);
  }
}

}  // namespace
