// The common shell commands as the main processor sees them over the link:
// the banner, the short commands' texts, top and log until Ctrl+C, and crash.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_text.h"
#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"
#include "version/vexu_version_info.h"

namespace e2e {
namespace {

using sim_test::split_lines;

using mainproc::ChannelId;
using mainproc::CliClient;
using mainproc::Link;

// One firmware with a shell over the link, past its banner.
class Shell {
 public:
  explicit Shell(std::vector<std::string> firmware_args = {})
      : link_(Link::spawn(link_options(dir_, std::move(firmware_args)))), cli_(*link_) {
    cli_.spawn(kWait);
    banner_ = cli_.read_until(kPrompt, kWait);
  }

  Link& link() { return *link_; }
  CliClient& cli() { return cli_; }
  const std::string& banner() const { return banner_; }

  // Runs one command line and returns its output between the echoed line and
  // the next prompt.
  std::string run(const std::string& line) { return shell_command(cli_, line); }

 private:
  TempDir dir_;
  std::unique_ptr<Link> link_;
  CliClient cli_;
  std::string banner_;
};

TEST(Commands, BannerAndTheShortCommands) {
  Shell shell;
  EXPECT_EQ(shell.banner(),
            std::string("\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar \033[93m917\033[97m Command Line "
                        "Interface!\r\nRead the manual: [insert docs link here]\r\nRun `help` or `?` to list "
                        "available commands\r\n\r\n\033[0m") +
                "Firmware version: " + VEXU_VERSION_GIT_BRANCH + " " + VEXU_VERSION_TEXT + " (" +
                VEXU_VERSION_GIT_HASH + (VEXU_VERSION_BUILD_IS_DIRTY ? "-dirty" : "") + " built on " +
                VEXU_VERSION_BUILD_DATE + ")\r\n" + kPrompt);

  EXPECT_EQ(shell.run("echo over the link"), "over the link\r\n");
  EXPECT_EQ(shell.run("echo"), "\r\n");
  EXPECT_TRUE(std::regex_match(shell.run("uptime"), std::regex("Uptime: 00d 00h 00m [0-5][0-9]s")));

  const std::vector<std::string> free = split_lines(shell.run("free"));
  ASSERT_EQ(free.size(), 6u);
  const char* const labels[] = {"Free heap size",     "Total heap size", "Minimum heap size",
                                "Maximum heap block", "Pool free",       "Maximum pool block"};
  for (size_t i = 0; i < free.size(); i++) {
    EXPECT_TRUE(std::regex_match(free[i], std::regex(std::string(labels[i]) + ": [0-9]+"))) << free[i];
  }
  EXPECT_EQ(free[1], "Total heap size: 156524");

  // The heap's listing reaches the shell too, not only the serial log.
  const std::vector<std::string> blocks = split_lines(shell.run("free_blocks"));
  ASSERT_FALSE(blocks.empty());
  for (const std::string& line : blocks) {
    EXPECT_TRUE(std::regex_match(line, std::regex("A 0x[0-9a-f]+ S [0-9]+"))) << line;
  }

  const std::vector<std::string> info = split_lines(shell.run("device_info"));
  ASSERT_EQ(info.size(), 26u);
  EXPECT_EQ(info.front(), std::string("sl_firmware_commit            : ") + VEXU_VERSION_GIT_HASH);
  EXPECT_EQ(info.back(), "sl_mbr_variant                : 00");
  for (const std::string& line : info) {
    EXPECT_TRUE(std::regex_match(line, std::regex("sl_[a-z0-9_]+ *: .*"))) << line;
    EXPECT_EQ(line.substr(30, 2), ": ") << line;
  }
}

// One row of top's table, by its columns.
struct TopRow {
  std::string appid, name, state;
  int priority = 0;
  unsigned long stack = 0;
  unsigned long stack_min = 0;
};

std::map<std::string, TopRow> top_rows(const std::string& table) {
  static const std::regex row(
      R"(^(.{17}) (.{20}) (.{10}) +(-?[0-9]+) +0x[0-9a-f]{8} +([0-9]+) +([0-9]+) +[0-9]+ +[0-9.]+\x1b\[0K$)");
  auto trim = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
  std::map<std::string, TopRow> rows;
  for (const std::string& line : split_lines(table)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    TopRow r{trim(m[1]), trim(m[2]), trim(m[3]), std::stoi(m[4]), std::stoul(m[5]), std::stoul(m[6])};
    rows[r.name] = r;
  }
  return rows;
}

TEST(Commands, TopShowsTheThreadsTheSystemStartsAsDeclared) {
  Shell shell;
  const std::map<std::string, TopRow> rows = top_rows(shell.run("top 0"));
  struct Expected {
    const char* name;
    const char* appid;  // nullptr: not looked at
    int priority;       // -1: not looked at
    unsigned long stack;
  };
  const Expected expected[] = {
      {"Init", nullptr, -1, 1024},
      {"SerialControlDriver", nullptr, 18, 1024},
      {"CliIntercomSrv", "cli_intercom", -1, 2048},
      // The receive watchdog above the receive thread it guards.
      {"IntercomWatchdogSrv", "intercom_watchdog", 18, 1024},
      {"IntercomSrv", "intercom", -1, 2048},
      {"InputSrv", "input", -1, 1280},
      {"TlsCryptoSrv", "tls_crypto", -1, 1280},
      {"WifiSrv", "wifi", -1, 4096},
      {"StatusLightsSrv", "status_lights", -1, 1024},
      {"BleSrv", "ble", -1, 4096},
      {"MatterSrv", "matter", -1, 8192},
      {"IntercomRxSrv", nullptr, 17, 2048},
      {"CliShell", nullptr, -1, 4096},
      {"CliIntercomTx", nullptr, -1, 1024},
      // lwIP's thread, started by the network start-up hook, at the default
      // priority whatever lwIP asks for.
      {"LwipWorker", nullptr, 16, 2048},
      // The command's own thread, with the stack of its registration.
      {"top", nullptr, -1, 2048},
  };
  for (const Expected& e : expected) {
    auto it = rows.find(e.name);
    if (it == rows.end()) {
      ADD_FAILURE() << "no thread " << e.name;
      continue;
    }
    if (e.appid != nullptr) {
      EXPECT_EQ(it->second.appid, e.appid) << e.name;
    }
    if (e.priority >= 0) {
      EXPECT_EQ(it->second.priority, e.priority) << e.name;
    }
    EXPECT_EQ(it->second.stack, e.stack) << e.name;
  }
}

#ifdef E2E_STACK_FIGURES
// "Stack Min" promises no more than the chip has: a thread's declared stack
// less the stack check's worst case of it on the chip.
TEST(Commands, TopStackMinIsTheDeclaredStackLessTheChipsWorstCase) {
  std::map<std::pair<std::string, unsigned long>, unsigned long> worst;
  std::ifstream in(E2E_STACK_FIGURES);
  for (std::string line; std::getline(in, line);) {
    static const std::regex figure(R"(^([^\t#]+)\t([0-9]+)\t([0-9]+)$)");
    std::smatch m;
    if (std::regex_match(line, m, figure)) worst[{m[1], std::stoul(m[2])}] = std::stoul(m[3]);
  }
  Shell shell;
  const std::map<std::string, TopRow> rows = top_rows(shell.run("top 0"));
  for (const char* name :
       {"Init", "SerialControlDriver", "IntercomWatchdogSrv", "InputSrv", "WifiSrv", "LwipWorker", "CliShell", "top"}) {
    auto row = rows.find(name);
    if (row == rows.end()) {
      ADD_FAILURE() << "no thread " << name;
      continue;
    }
    auto it = worst.find({name, row->second.stack});
    if (it == worst.end()) {
      ADD_FAILURE() << "no stack figure for " << name << " with " << row->second.stack << " bytes";
      continue;
    }
    const unsigned long used = (it->second + 3) / 4 * 4;
    EXPECT_EQ(row->second.stack_min, row->second.stack > used ? row->second.stack - used : 0) << name;
  }
}
#endif

TEST(Commands, LinesTypedAheadOfAShortCommandReachTheShellWhole) {
  Shell shell;
  CliClient& cli = shell.cli();
  for (const char* line : {"top 0", "uptime", "log ?"}) {
    // In one Data message, as a paste or a script sends it.
    cli.type(std::string(line) + "\recho abc\r");
    const std::string out = cli.read_until(kPrompt + "echo abc\r\nabc\r\n" + kPrompt, kWait);
    EXPECT_EQ(out.find("could not find"), std::string::npos) << line << ": " << mainproc::quoted(out, 2000);
  }
}

TEST(Commands, TopRefreshesUntilCtrlC) {
  Shell shell;
  CliClient& cli = shell.cli();
  cli.type("top 200\r");
  for (int pass = 0; pass < 3; pass++) {
    const std::string out = cli.read_until("\033[0J", kWait);
    EXPECT_NE(out.find("\033[1;1HThreads: "), std::string::npos) << mainproc::quoted(out, 2000);
    EXPECT_NE(out.find(" IntercomSrv "), std::string::npos);
    EXPECT_NE(out.find(" CliShell "), std::string::npos);
  }
  cli.type("\x03");
  cli.read_until(kPrompt, kWait);
  EXPECT_EQ(shell.run("echo back"), "back\r\n");
}

TEST(Commands, LogStreamsUntilCtrlCAndRestoresTheLevel) {
  Shell shell;
  CliClient& cli = shell.cli();
  cli.type("log\r");
  std::string out = cli.read_until("Press CTRL+C to stop...\r\n", kWait);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Current log level: ([a-z]+)\r\n"))) << out;
  const std::string level = m[1];
  cli.type("\x03");
  cli.read_until(kPrompt, kWait);

  // A line logged by the link's receive thread reaches the shell.
  cli.type("log debug\r");
  out = cli.read_until("Press CTRL+C to stop...\r\n", kWait);
  EXPECT_EQ(out,
            "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to "
            "stop...\r\n");
  shell.link().announce(ChannelId::Input);
  out = cli.read_until(tagged_line('D', "IntercomChannel", "OTHER side ready: Input"), kWait);
  cli.type("\x03");
  cli.read_until(kPrompt, kWait);

  cli.type("log\r");
  out = cli.read_until("Press CTRL+C to stop...\r\n", kWait);
  EXPECT_NE(out.find("Current log level: " + level + "\r\n"), std::string::npos) << out;
  cli.type("\x03");
  cli.read_until(kPrompt, kWait);
}

TEST(Commands, CrashEndsTheSystemWithItsReport) {
  Shell shell({"--exit-on-halt", "42"});
  shell.cli().type("crash\r");
  const auto status = shell.link().wait_exit(kWait);
  ASSERT_TRUE(status) << shell.link().log().tail();
  EXPECT_EQ(status->code(), 42);
  // The log's reader may still be taking in the last bytes after the exit.
  EXPECT_TRUE(shell.link().log().wait_for("\r\n\x1b[0;31m[CRASH][crash] Crash CLI command invoked\r\n", kWait))
      << shell.link().log().tail();
}

}  // namespace
}  // namespace e2e
