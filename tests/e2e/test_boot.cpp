// The firmware executable from the outside: its start-up as the serial log
// shows it, with and without a main processor on the link, and its command
// line.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "e2e_support.h"
#include "mainproc/build_info.h"
#include "mainproc/link.h"
#include "version/vexu_version_info.h"

namespace e2e {
namespace {

struct Expected {
  char level;
  const char* tag;
  std::string message;
};

// What the serial log shows from reset until the launcher is done, in order.
std::vector<Expected> startup_sequence() {
  std::vector<Expected> lines = {
      {'I', "VexuHalInterrupt", "Init OK"},
      {'I', "VexuHalResources", "Init OK"},
      {'I', "SvcStartup", "Starting 9 services"},
  };
  for (const char* name : {"CliIntercomSrv", "IntercomWatchdogSrv", "IntercomSrv", "InputSrv", "TlsCryptoSrv",
                           "WifiSrv", "StatusLightsSrv", "BleSrv", "MatterSrv"}) {
    lines.push_back({'D', "SvcStartup", std::string("Starting service ") + name});
  }
  lines.push_back({'I', "SvcStartup", "Running 6 startup hooks"});
  return lines;
}

// The start-up lines appear once each and in order; other threads may log in
// between, as the services already run while the launcher goes on.
void expect_startup_sequence(const std::vector<LogLine>& lines) {
  size_t at = 0;
  for (const auto& expected : startup_sequence()) {
    EXPECT_EQ(count_lines(lines, expected.level, expected.tag, expected.message), 1u)
        << "[" << expected.level << "][" << expected.tag << "] " << expected.message;
    size_t found = find_line(lines, expected.level, expected.tag, expected.message, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: [" << expected.level << "][" << expected.tag
                                        << "] " << expected.message;
    at = found + 1;
  }
  // The steps that run before the serial log exists leave no trace; the
  // only later "Init OK" is the NVM store's, opened by a start-up hook.
  for (size_t i = 0; i < lines.size(); ++i) {
    const LogLine& line = lines[i];
    if (line.tagged && line.message == "Init OK") {
      if (line.tag == "Nvm")
        EXPECT_GT(i, find_line(lines, 'I', "SvcStartup", "Running 6 startup hooks"));
      else
        EXPECT_TRUE(line.tag == "VexuHalInterrupt" || line.tag == "VexuHalResources") << line.tag;
    }
  }
  EXPECT_EQ(find_line(lines, 'D', "RNG", "Initializing RNG"), std::string::npos);
}

// Every line of the start-up is a well-formed log line: tick, the level's
// colour, level and tag, the reset sequence, "\r\n"; ticks never go back.
void expect_well_formed_startup(const std::vector<LogLine>& lines) {
  size_t end = find_line(lines, 'I', "SvcStartup", "Running 6 startup hooks");
  ASSERT_NE(end, std::string::npos);
  unsigned long last_tick = 0;
  for (size_t i = 0; i <= end; ++i) {
    const LogLine& line = lines[i];
    ASSERT_TRUE(line.tagged) << "line " << i << ": " << mainproc::quoted(line.message);
    EXPECT_TRUE(line.colour_matches) << "line " << i;
    EXPECT_TRUE(line.crlf) << "line " << i;
    EXPECT_GE(line.tick, last_tick) << "line " << i;
    last_tick = line.tick;
  }
}

TEST(Boot, StartsTheHalThenTheServicesInTableOrderAndKeepsRunning) {
  TempDir dir;
  auto link = mainproc::Link::spawn(link_options(dir));
  ASSERT_TRUE(wait_for_line(link->log(), 'I', "SvcStartup", "Running 6 startup hooks")) << link->log().tail();
  // Past the link's synchronisation budget and the receive watchdog's period:
  // nothing that start-up set going may stop the system.
  std::this_thread::sleep_for(Millis(1500));
  BoardClient board(dir.file("board"));
  EXPECT_EQ(board.command("halted?"), "halted no");
  EXPECT_FALSE(link->exit_status()) << link->exit_status()->describe();
  EXPECT_TRUE(link->alive()) << link->dead_reason();

  auto lines = parse_log(link->log().text());
  expect_startup_sequence(lines);
  expect_well_formed_startup(lines);
  for (const LogLine& line : lines) {
    if (is_link_tag(line.tag)) {
      EXPECT_NE(line.level, 'E') << line.tag << ": " << line.message;
    }
  }
}

// What `main` itself took from the firmware heap by the time the services
// start, from the heap's census: the task line of the census (task "", held
// now, most held) of a device started with `extra` options.
size_t held_by_main(const std::vector<std::string>& extra) {
  TempDir dir;
  std::ofstream(dir.file("census-on")) << "heap census on\n";
  std::vector<std::string> args = {"--board-script", dir.file("census-on")};
  args.insert(args.end(), extra.begin(), extra.end());
  FirmwareProcess firmware({.args = args});
  EXPECT_TRUE(wait_for_line(firmware.log(), 'I', "SvcStartup", "Starting 9 services"));
  EXPECT_EQ(firmware.board().command("heap census write " + dir.file("census")).rfind("ok", 0), 0u);
  std::ifstream in(dir.file("census"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("task\t\t", 0) == 0) return std::stoul(line.substr(6));
  }
  ADD_FAILURE() << "no allocation of main's in the census";
  return 0;
}

// The firmware's start-up allocates what it would on the chip; the board's
// own machinery (its sockets and their threads) takes nothing from the
// firmware heap, even though main holds the simulated CPU while it sets
// them up.
TEST(Boot, TheSimulationsOwnSocketsTakeNothingFromTheFirmwareHeap) {
  TempDir dir;
  const size_t plain = held_by_main({});
  EXPECT_EQ(held_by_main({"--air", "unix:" + dir.file("air")}), plain);
}

// Without a main processor the link gives up after its one-second budget and
// the intercom service suspends itself; the rest of the system runs on.
class NoPeer : public testing::TestWithParam<bool> {};

TEST_P(NoPeer, TheLinkGivesUpAndTheSystemRunsOn) {
  const bool virtual_time = GetParam();
  FirmwareProcess firmware({virtual_time ? std::vector<std::string>{"--virtual-time"} : std::vector<std::string>{}});
  ASSERT_TRUE(wait_for_line(firmware.log(), 'E', "IntercomSrv", kServiceSuspended)) << firmware.log().tail();
  EXPECT_EQ(firmware.board().command("halted?"), "halted no");
  EXPECT_TRUE(firmware.running());
  EXPECT_EQ(firmware.stderr_text(), "");

  auto lines = parse_log(firmware.log().text());
  expect_startup_sequence(lines);
  expect_well_formed_startup(lines);
  size_t presence = find_line(lines, 'E', "IntercomSync", "No presence signal from the other side");
  ASSERT_NE(presence, std::string::npos);
  size_t failed = find_line(lines, 'E', "IntercomSrv", "Failed to sync with the other side", presence);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_NE(find_line(lines, 'E', "IntercomSrv", kServiceSuspended, failed), std::string::npos);
  // The whole budget is spent before presence is given up.
  EXPECT_GE(lines[presence].tick, 1000u);
  EXPECT_EQ(count_lines(lines, 'E', "IntercomSync", "Handshake failure, possible version mismatch"), 0u);
  size_t errors = 0;
  for (const LogLine& line : lines) errors += line.level == 'E' && is_link_tag(line.tag) ? 1 : 0;
  EXPECT_EQ(errors, 3u) << "the link reports its failure once";
}

// The board's default log rate, the chip's 230,400 baud: the same start-up,
// every line whole and in order, the sink fed by the line.
TEST_P(NoPeer, AtTheChipsLogRateTheStartUpLogIsTheSame) {
  FirmwareProcess::Options options;
  if (GetParam()) options.args = {"--virtual-time"};
  options.log_rate = LogRate::Chip;
  FirmwareProcess firmware(options);
  ASSERT_TRUE(wait_for_line(firmware.log(), 'E', "IntercomSrv", kServiceSuspended)) << firmware.log().tail();
  auto lines = parse_log(firmware.log().text());
  expect_startup_sequence(lines);
  expect_well_formed_startup(lines);
  EXPECT_EQ(firmware.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Time, NoPeer, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "VirtualTime" : "RealTime"; });

TEST(Executable, VersionPrintsTheVersionAndTheBuildsGitHash) {
  Finished run = run_to_end({"--version"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  const std::string hash = mainproc::build_git_hash();
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{8}"))) << hash;
  const std::string dirty = VEXU_VERSION_BUILD_IS_DIRTY ? " dirty" : "";
  EXPECT_EQ(run.out, std::string(VEXU_VERSION_TEXT) + " " + hash + dirty + "\n");
  EXPECT_EQ(run.err, "");
}

TEST(Executable, HelpPrintsTheUsageAndExitsWith0) {
  Finished run = run_to_end({"--help"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.rfind("usage: firmware [options]\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("--exit-on-halt CODE"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--help"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

struct BadOptions {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;  // part of the one-line reason before the usage text
};

void PrintTo(const BadOptions& options, std::ostream* out) { *out << options.name; }

class Executable : public testing::TestWithParam<BadOptions> {};

TEST_P(Executable, BadOptionsPrintTheUsageAndExitWith2) {
  Finished run = run_to_end(GetParam().args);
  ASSERT_TRUE(run.exited) << "the firmware did not end";
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "") << "a bad command line must not boot the board";
  EXPECT_NE(run.err.find(GetParam().complaint), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("usage: firmware [options]\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--exit-on-halt CODE"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, Executable,
    testing::Values(BadOptions{"UnknownOption", {"--bogus"}, "'--bogus'"},
                    BadOptions{"StrayArgument", {"--virtual-time", "firmware.bin"}, "'firmware.bin'"},
                    BadOptions{"MissingValue", {"--log"}, "--log"},
                    BadOptions{"ExitCodeOutOfRange", {"--exit-on-halt", "256"}, "256"},
                    BadOptions{"BadDescriptor", {"--intercom-fd", "three"}, "three"},
                    BadOptions{"BothIntercomOptions", {"--intercom-fd", "3", "--intercom", "unix:/tmp/x"}, "exclude"},
                    BadOptions{"BadLineRate", {"--line-rate", "fast"}, "fast"},
                    BadOptions{"VersionWithABadOption", {"--version", "--board", "tcp:1"}, "tcp:1"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
