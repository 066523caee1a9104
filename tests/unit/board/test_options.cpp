// The firmware executable's options.
#include <gtest/gtest.h>

#include "options.h"

using board::parse_options;

// Hands argument lists to parse_options, which returns the settings or, when it refuses, no value
// and a reason in `error`. One test reads back given values and defaults; the other goes through a
// table of refusals and compares the whole message, so a change of wording in the parser has to be
// made here too.
TEST(BoardOptions, AcceptedForms) {
  std::string error;
  auto o = parse_options({"--intercom-fd", "3", "--log", "/tmp/x.log", "--board", "unix:/tmp/b.sock", "--board-script",
                          "/tmp/b.txt", "--state", "/tmp/state", "--exit-on-halt", "9", "--virtual-time", "--line-rate",
                          "unlimited", "--log-rate", "unlimited"},
                         &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->intercom_fd, 3);
  EXPECT_EQ(o->log_file, "/tmp/x.log");
  // The "unix:" prefix is only syntax: "unix:/tmp/b.sock" is stored as the bare path.
  EXPECT_EQ(o->board_socket, "/tmp/b.sock");
  EXPECT_EQ(o->board_script, "/tmp/b.txt");
  EXPECT_EQ(o->state_dir, "/tmp/state");
  EXPECT_EQ(o->exit_on_halt, 9);
  EXPECT_TRUE(o->virtual_time);
  EXPECT_TRUE(o->line_rate_unlimited);
  EXPECT_TRUE(o->log_rate_unlimited);

  auto defaults = parse_options({}, &error);
  ASSERT_TRUE(defaults);
  // -1 means that no descriptor was given. The table below has "-1" refused as an argument, so a
  // given descriptor cannot be mistaken for an absent one.
  EXPECT_EQ(defaults->intercom_fd, -1);
  EXPECT_FALSE(defaults->exit_on_halt);
  EXPECT_FALSE(defaults->virtual_time);
  EXPECT_FALSE(defaults->log_rate_unlimited) << "the log is paced by default";

  EXPECT_FALSE(defaults->help);
  auto help = parse_options({"--help"}, &error);
  ASSERT_TRUE(help) << error;
  EXPECT_TRUE(help->help);

  // This needs a parse of its own, because --intercom and --intercom-fd exclude each other.
  auto listen = parse_options({"--intercom", "unix:/tmp/link"}, &error);
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->intercom_listen, "/tmp/link");
}

TEST(BoardOptions, RefusedWithOneLineReasons) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--intercom-fd"}, "option --intercom-fd needs a value"},
      {{"--intercom-fd", "three"}, "--intercom-fd needs a descriptor number, not 'three'"},
      {{"--intercom-fd", "-1"}, "--intercom-fd needs a descriptor number, not '-1'"},
      {{"--intercom", "/tmp/link"}, "--intercom needs unix:PATH, not '/tmp/link'"},
      {{"--board", "unix:"}, "--board needs unix:PATH, not 'unix:'"},
      {{"--exit-on-halt", "256"}, "--exit-on-halt needs an exit code from 0 to 255, not '256'"},
      {{"--line-rate", "fast"}, "--line-rate takes only 'unlimited', not 'fast'"},
      {{"--log-rate", "230400"}, "--log-rate takes only 'unlimited', not '230400'"},
      {{"--intercom-fd", "3", "--intercom", "unix:/tmp/l"}, "--intercom-fd and --intercom exclude each other"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(c.args, &error)) << c.reason;
    // Equality, not a search: the reason must be this one line with nothing before or after it.
    EXPECT_EQ(error, c.reason);
  }
}
