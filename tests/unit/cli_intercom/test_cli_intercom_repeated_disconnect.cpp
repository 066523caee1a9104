// A peer that repeats Disconnect while the teardown of its shell is slow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_args.h"
#include "cli_intercom_test_support.h"

namespace {

using cli_intercom_test::Bytes;
using cli_intercom_test::ShellBoard;
using cli_intercom_test::wait_until;

// "slow": looks at the pipe only every 200 ms, as "top" and "log" do between
// passes, so the teardown waits that long for it.
void slow_command(PipeSide* pipe, VexuString*, void*) {
  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexu_delay_ms(200);
}

TEST(CliIntercomService, DisconnectRepeatedDuringASlowTeardownEndsTheSessionOnce) {
  runtime_test::run([] {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "slow", CliCommandFlagDefault, slow_command, nullptr);
    ShellBoard board(registry);
    ASSERT_TRUE(board.link) << board.link_error;
    board.open_shell();
    board.term().type("slow\r");
    board.term().read_until("slow\r\n");

    // More Disconnects than the service's event queue holds, while the first
    // one waits for the command: the repeats end the same session.
    for (int i = 0; i < 8; ++i) board.term().disconnect();
    ASSERT_TRUE(board.term().wait_disconnects(1));
    ASSERT_TRUE(wait_until([&] { return board.idle(); }));
    vexu_delay_ms(50);
    EXPECT_EQ(board.term().disconnects(), 1u);
    EXPECT_EQ(board.term().messages().back(), Bytes{0x40});

    // The next session opens and ends as usual.
    board.term().unread();
    EXPECT_THAT(board.open_shell(), testing::HasSubstr("917>: "));
    board.term().disconnect();
    EXPECT_TRUE(board.term().wait_disconnects(2));
  });
}

}  // namespace
