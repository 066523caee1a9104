// The system shell as the main processor sees it over the link, byte for
// byte: the prompt, an unknown command, help, Tab completion, history on the
// arrow keys, Ctrl+C, long lines, and the two ways a session ends (exit and
// the peer's Disconnect) with a fresh shell after each; and an echo followed
// through the firmware's trace.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "echo_trace.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"

namespace e2e {
namespace {

using mainproc::CliClient;
using mainproc::Link;

const std::string kUp = "\033[A";
const std::string kDown = "\033[B";

// How the line editor shows a recalled line: column 1, prompt, text.
std::string recalled(const std::string& text) { return "\033[1G917>: " + text + "\033[0K"; }

// The firmware with a shell over the link, past the banner and first prompt.
class Session {
 public:
  Session() : link_(Link::spawn(link_options(dir_))), cli_(*link_) { open(); }

  Link& link() { return *link_; }
  CliClient& cli() { return cli_; }
  const std::string& banner() const { return banner_; }

  void open() {
    cli_.spawn(kWait);
    banner_ = cli_.read_until(kPrompt, kWait);
  }
  // Types `keys` and returns the output up to and including `until`.
  std::string keys(const std::string& keys, const std::string& until = kPrompt) {
    cli_.type(keys);
    return cli_.read_until(until, kWait);
  }
  // Output that arrives within `quiet` of nothing more happening.
  std::string nothing_more(Millis quiet = Millis(300)) { return cli_.read_some(quiet); }

 private:
  TempDir dir_;
  std::unique_ptr<Link> link_;
  CliClient cli_;
  std::string banner_;
};

TEST(ShellSession, PromptAndAnUnknownCommand) {
  Session shell;
  EXPECT_EQ(shell.banner().rfind("\033[38;2;255;130;0m\r\n\033[97mWelcome to WENDO Bar \033[93m917", 0), 0u)
      << mainproc::quoted(shell.banner());
  EXPECT_TRUE(shell.banner().ends_with(")\r\n" + kPrompt)) << mainproc::quoted(shell.banner());
  EXPECT_EQ(shell.nothing_more(), "");

  EXPECT_EQ(shell.keys("foo\r"), "foo\r\n" + not_found("foo") + kPrompt);
  // Only the name counts; an empty line gives just a new prompt.
  EXPECT_EQ(shell.keys("foo bar baz\r"), "foo bar baz\r\n" + not_found("foo") + kPrompt);
  EXPECT_EQ(shell.keys("\r"), kPrompt);
}

TEST(ShellSession, HelpListsEveryCommandThreeToALine) {
  Session shell;
  // The system registry, then the shell's own commands, each in byte order.
  const std::vector<std::string> names = {"ble_ibeacon",   "ble_per_test", "ble_test",    "ble_usart_echo",
                                          "crash",         "crypto",       "crypto_test", "device_info",
                                          "echo",          "free",         "free_blocks", "log",
                                          "nvm_test",      "top",          "uptime",      "wifi_calibration",
                                          "wifi_cli_test", "wifi_rf_test", "?",           "exit",
                                          "help"};
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += names[i] + std::string(30 - names[i].size(), ' ');
    if (i % 3 == 2) list += "\r\n";
  }
  const std::string help =
      "Available commands:\r\n\033[32m" + list + "\033[0m\r\nFind out more: " + CLI_DOCUMENTATION_URL + kPrompt;
  EXPECT_EQ(shell.keys("help\r"), "help\r\n" + help);
  EXPECT_EQ(shell.keys("?\r"), "?\r\n" + help);
}

TEST(ShellSession, TabCompletesCommandNames) {
  Session shell;
  // One candidate: the name is completed in place.
  EXPECT_EQ(shell.keys("upt\t", "\033[0K"), "upt\033[7Guptime\033[0K");
  const std::string uptime = shell.keys("\r");
  EXPECT_TRUE(std::regex_match(uptime, std::regex("\r\nUptime: 00d 00h 00m [0-5][0-9]s\r\n917>: ")))
      << mainproc::quoted(uptime);

  // Two: a grid with the first selected; Down selects and shows the second,
  // Enter closes the grid, and the next Enter runs the command.
  const std::string cell_free = "free" + std::string(26, ' ');
  const std::string cell_blocks = "free_blocks" + std::string(19, ' ');
  EXPECT_EQ(shell.keys("free\t", "\033[11G"),
            "free\n\r\033[7m" + cell_free + "\033[0m" + cell_blocks + "\033[0J\033[1A\033[11G");
  EXPECT_EQ(shell.keys(kDown, "\033[1A\033[11G"),
            "\n\r\033[1G" + cell_free + "\033[1G\033[31G\033[7m" + cell_blocks + "\033[0m\033[1A\033[11G");
  EXPECT_EQ(shell.keys("\r", "\033[18G\033[0J\033[18G"), "\033[7Gfree_blocks\033[0K\033[18G\033[0J\033[18G");
  const std::string blocks = shell.keys("\r");
  EXPECT_TRUE(std::regex_match(blocks, std::regex("\r\n(A 0x[0-9a-f]+ S [0-9]+\r\n)+\r\n917>: ")))
      << mainproc::quoted(blocks);
}

TEST(ShellSession, TheArrowKeysWalkTheHistory) {
  Session shell;
  EXPECT_EQ(shell.keys("echo one\r"), "echo one\r\none\r\n" + kPrompt);
  EXPECT_EQ(shell.keys("echo two\r"), "echo two\r\ntwo\r\n" + kPrompt);
  EXPECT_EQ(shell.keys(kUp, "\033[0K"), recalled("echo two"));
  EXPECT_EQ(shell.keys(kUp, "\033[0K"), recalled("echo one"));
  // The oldest line stays when Up is pressed again.
  EXPECT_EQ(shell.keys(kUp + kDown, "\033[0K"), recalled("echo two"));
  EXPECT_EQ(shell.keys(kUp, "\033[0K"), recalled("echo one"));
  EXPECT_EQ(shell.keys("\r"), "\r\none\r\n" + kPrompt);
  // The line run again is now the newest.
  EXPECT_EQ(shell.keys(kUp, "\033[0K"), recalled("echo one"));
  EXPECT_EQ(shell.keys(kDown + "\r"), recalled("") + kPrompt);
}

TEST(ShellSession, CtrlCDropsTheLineBeingTyped) {
  Session shell;
  EXPECT_EQ(shell.keys("echo abc\x03"), "echo abc^C" + kPrompt);
  EXPECT_EQ(shell.keys("\r"), kPrompt) << "nothing of the dropped line is left";
  shell.cli().type(kUp);
  EXPECT_EQ(shell.nothing_more(), "") << "nor in the history";
}

TEST(ShellSession, LinesLongerThanOneMessageArriveWhole) {
  Session shell;
  std::string text;
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  // The keys leave in three Data messages, the echo and the output in more.
  EXPECT_EQ(shell.keys("echo " + text + "\r"), "echo " + text + "\r\n" + text + "\r\n" + kPrompt);
}

struct Ending {
  const char* what;
  std::string keys;    // "" for the peer's Disconnect
  std::string before;  // the output that precedes the firmware's Disconnect
};

TEST(ShellSession, AfterTheSessionEndsANewSpawnGetsAFreshShell) {
  const std::vector<Ending> endings = {
      {"exit", "exit\r", "exit\r\n"},
      {"Ctrl+D", "\x04", "^D"},
      {"the main processor's Disconnect", "", ""},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    Session shell;
    EXPECT_EQ(shell.keys("echo one\r"), "echo one\r\none\r\n" + kPrompt);
    if (ending.keys.empty()) {
      EXPECT_EQ(shell.cli().disconnect(kWait), ending.before);
      EXPECT_TRUE(wait_for_line(shell.link().log(), 'D', "CliIntercom", "ProtocolDisconnect").has_value());
    } else {
      shell.cli().type(ending.keys);
      EXPECT_EQ(shell.cli().expect_disconnect(kWait), ending.before);
    }
    EXPECT_FALSE(shell.cli().active());
    EXPECT_TRUE(wait_for_line(shell.link().log(), 'D', "CliShell", "Stopped").has_value());

    shell.open();
    EXPECT_TRUE(shell.banner().ends_with(")\r\n" + kPrompt)) << mainproc::quoted(shell.banner());
    shell.cli().type(kUp);
    EXPECT_EQ(shell.nothing_more(), "") << "the new shell has no history";
    EXPECT_EQ(shell.keys("echo two\r"), "echo two\r\ntwo\r\n" + kPrompt);
    EXPECT_EQ(shell.keys(kUp, "\033[0K"), recalled("echo two"));
    const std::vector<LogLine> log = parse_log(shell.link().log().text());
    EXPECT_EQ(count_lines(log, 'D', "CliIntercom", "ProtocolSpawn"), 2u);
    EXPECT_EQ(count_lines(log, 'E', "CliIntercom", "TX failed, disconnecting"), 0u);
    EXPECT_TRUE(shell.link().alive()) << shell.link().dead_reason();
  }
}

// With --trace the firmware's trace points follow an echo from its request
// frame to the prompt's frame, each stage in chip and wall time.
TEST(ShellSession, TheTraceFollowsAnEchoStageByStage) {
  TempDir dir;
  const std::string trace = dir.file("trace");
  auto link = Link::spawn(link_options(dir, {"--trace", trace}));
  CliClient cli(*link);
  cli.spawn(kWait);
  cli.read_until(kPrompt, kWait);
  std::vector<EchoSample> samples;
  for (int i = 0; i < 3; ++i) {
    const auto before = link->counts(mainproc::ChannelId::Cli);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(shell_command(cli, "echo traced"), "traced\r\n");
    const auto done = std::chrono::steady_clock::now();
    const auto after = link->counts(mainproc::ChannelId::Cli);
    ASSERT_EQ(after.sent, before.sent + 1);
    auto ns = [](std::chrono::steady_clock::time_point t) {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    samples.push_back({ns(sent), ns(done), before.sent, after.last_sent_offset, after.received - 1});
  }
  // The file is written in batches: every stage appears once the last
  // echo's marks have reached it.
  std::string breakdown;
  EXPECT_TRUE(eventually([&] {
    breakdown = echo_breakdown(trace, samples, 0.5);
    return breakdown.find("the slowest 1 of 3:") != std::string::npos;
  })) << breakdown;
  for (const char* stage : {"request waits in the main processor's socket", "Cli channel's callback",
                            "shell runs the command, prints the prompt", "reply frame waits for the transmit gate",
                            "the round trip in chip time"}) {
    EXPECT_NE(breakdown.find(stage), std::string::npos) << stage << " in\n" << breakdown;
  }
}

}  // namespace
}  // namespace e2e
