// The common diagnostic commands run through a shell with the system
// registry: echo, uptime, free, free_blocks and top.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "test_text.h"
#include "cli_commands_common/cli_commands_common.h"
#include "commands_test_support.h"
#include "runtime_test_support.h"
#include "runtime_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

using sim_test::split_lines;

using commands_test::count;
using commands_test::kEnter;
using commands_test::kPrompt;
using commands_test::Session;
using commands_test::system_registry;

// Sleeps until the tick count reaches `tick` (which may lie past the 32-bit
// wrap), in steps the kernel accepts.
void sleep_until(uint64_t tick) {
  uint64_t now = vexu_get_tick();
  while (now < tick) {
    const uint64_t step = std::min<uint64_t>(tick - now, 1u << 30);
    vexu_delay_tick(static_cast<uint32_t>(step));
    now += step;
  }
}

TEST(CliCommands, EchoPrintsItsArgumentTextAsItIs) {
  struct Case {
    std::string line;
    std::string output;
  };
  const Case cases[] = {
      {"echo hello world", "hello world\r\n"},
      {"echo", "\r\n"},
      // The arguments start after the first space only.
      {"echo   three", "  three\r\n"},
      // The text is never a format.
      {"echo %s %n %d%%", "%s %n %d%%\r\n"},
  };
  runtime_test::run([&cases] {
    Session session(system_registry());
    for (const Case& c : cases) EXPECT_EQ(session.run(c.line), c.output) << c.line;
  });
}

TEST(CliCommands, UptimeShowsDaysHoursMinutesSeconds) {
  struct Case {
    uint64_t seconds;
    const char* uptime;
    const char* top;  // the uptime field of top's first line
  };
  const Case cases[] = {
      {0, "Uptime: 00d 00h 00m 00s", "0h0m0s"},
      {90061, "Uptime: 01d 01h 01m 01s", "25h1m1s"},
      {3 * 86400 + 23 * 3600 + 59 * 60 + 59, "Uptime: 03d 23h 59m 59s", "95h59m59s"},
      // Past the wrap of the 32-bit tick after 49.7 days the count goes on.
      {(uint64_t{1} << 32) / 1000 + 90061, "Uptime: 50d 18h 03m 48s", "1218h3m48s"},
  };
  for (const Case& c : cases) {
    runtime_test::run([&c] {
      Session session(system_registry());
      sleep_until(c.seconds * 1000 + (c.seconds == 0 ? 0 : 300));
      // No line end: the prompt's own line break follows at once.
      EXPECT_EQ(session.run("uptime"), c.uptime);
      const std::string top = session.run("top 0");
      EXPECT_NE(top.find(std::string(", Uptime: ") + c.top + "\033[0K\r\n"), std::string::npos) << top;
    });
  }
}

// What `command` prints when called on this thread with `args`.
std::string capture_of(void (*command)(PipeSide*, VexuString*, void*), VexuString* args) {
  std::string out;
  vexu_thread_set_stdout_callback(
      [](const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); },
      &out);
  command(nullptr, args, nullptr);
  vexu_thread_stdout_flush();
  vexu_thread_set_stdout_callback(nullptr, nullptr);
  return out;
}

TEST(CliCommands, FreeShowsTheHeapFiguresOfOneMoment) {
  runtime_test::run([] {
    // Holes in the heap, so that the figures differ from one another.
    void* blocks[6];
    for (void*& b : blocks) b = pvPortMalloc(1000);
    vPortFree(blocks[1]);
    vPortFree(blocks[3]);
    void* big = pvPortMalloc(20000);
    vPortFree(big);

    VexuString* args = vexu_string_alloc();
    // Nothing allocates between these reads and the command's own.
    const std::string expected = "Free heap size: " + std::to_string(memmgr_get_free_heap()) + "\r\n" +
                                 "Total heap size: " + std::to_string(memmgr_get_total_heap()) + "\r\n" +
                                 "Minimum heap size: " + std::to_string(memmgr_get_minimum_free_heap()) + "\r\n" +
                                 "Maximum heap block: " + std::to_string(memmgr_heap_get_max_free_block()) + "\r\n" +
                                 "Pool free: " + std::to_string(memmgr_pool_get_free()) + "\r\n" +
                                 "Maximum pool block: " + std::to_string(memmgr_pool_get_max_block()) + "\r\n";
    EXPECT_EQ(capture_of(cli_command_free, args), expected);
    vexu_string_free(args);
    EXPECT_LT(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    EXPECT_LT(memmgr_heap_get_max_free_block(), memmgr_get_free_heap());

    // Through the shell: the same six lines with the figures of that moment.
    Session session(system_registry());
    const std::vector<std::string> lines = split_lines(session.run("free"));
    const char* const labels[] = {"Free heap size: ",     "Total heap size: ", "Minimum heap size: ",
                                  "Maximum heap block: ", "Pool free: ",       "Maximum pool block: "};
    ASSERT_EQ(lines.size(), std::size(labels));
    std::vector<size_t> figures;
    for (size_t i = 0; i < lines.size(); i++) {
      ASSERT_EQ(lines[i].substr(0, strlen(labels[i])), labels[i]);
      const std::string number = lines[i].substr(strlen(labels[i]));
      ASSERT_TRUE(std::regex_match(number, std::regex("[0-9]+"))) << lines[i];
      figures.push_back(std::stoul(number));
    }
    EXPECT_EQ(figures[1], 156524u);
    EXPECT_LE(figures[0], figures[1]);
    EXPECT_LE(figures[2], figures[0]);
    EXPECT_LE(figures[3], figures[0]);
  });
}

// The heap's listing prints with the C library's printf, which the firmware
// executable routes to the calling thread's stdout; a test binary leaves it on
// the process's standard output, so it is read there.
TEST(CliCommands, FreeBlocksListsEveryFreeBlock) {
  runtime_test::run([] {
    void* blocks[5];
    for (void*& b : blocks) b = pvPortMalloc(200);
    vPortFree(blocks[1]);
    vPortFree(blocks[3]);
    VexuString* args = vexu_string_alloc();
    const size_t free_heap = memmgr_get_free_heap();

    fflush(stdout);
    testing::internal::CaptureStdout();
    cli_command_free_blocks(nullptr, args, nullptr);
    fflush(stdout);
    const std::vector<std::string> lines = split_lines(testing::internal::GetCapturedStdout());
    vexu_string_free(args);

    // The two holes and the rest of the heap at least.
    ASSERT_GE(lines.size(), 3u);
    size_t total = 0;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex("A 0x[0-9a-f]+ S ([0-9]+)"))) << line;
      total += std::stoul(m[1]);
    }
    EXPECT_EQ(total, free_heap);
  });
}

// One pass of top: the two figure lines, the header, one row per thread and
// the clear-to-end.
struct TopPass {
  bool cursor_home = false;
  std::vector<std::string> names;
  std::vector<std::string> rows;
};

TopPass parse_top(const std::string& out) {
  TopPass pass;
  std::string text = out;
  if (text.rfind("\033[1;1H", 0) == 0) {
    pass.cursor_home = true;
    text = text.substr(6);
  }
  EXPECT_EQ(text.substr(text.size() - 4), "\033[0J") << out;
  const std::vector<std::string> lines = split_lines(text.substr(0, text.size() - 4));
  EXPECT_GE(lines.size(), 5u) << out;
  if (lines.size() < 5) return pass;
  std::smatch m;
  EXPECT_TRUE(std::regex_match(lines[0], m,
                               std::regex("Threads: ([0-9]+), ISR Time: [0-9]+\\.[0-9]{2}%, Uptime: "
                                          "[0-9]+h[0-9]+m[0-9]+s\033\\[0K")))
      << lines[0];
  const size_t threads = m.empty() ? 0 : std::stoul(m[1]);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("Heap: total 156524, free [0-9]+, minimum [0-9]+, max block [0-9]+\033\\[0K")))
      << lines[1];
  EXPECT_EQ(lines[2], "\033[0K");
  EXPECT_EQ(
      lines[3],
      "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K");
  EXPECT_EQ(lines.size() - 4, threads) << out;
  const std::regex row(
      "(.{17}) (.{20}) (Running|Ready|Blocked|Suspended|Deleted) *  [ 0-9]{5}   0x[0-9a-f]{8,} [ 0-9]{6} "
      "[ 0-9]{10} [ 0-9]{7} [ 0-9]{3}\\.[0-9]\033\\[0K");
  for (size_t i = 4; i < lines.size(); i++) {
    EXPECT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
    if (m.empty()) continue;
    std::string name = m[2];
    name.erase(name.find_last_not_of(' ') + 1);
    pass.names.push_back(name);
    pass.rows.push_back(lines[i]);
  }
  return pass;
}

TEST(CliCommands, TopWithoutIntervalPrintsOneTableAndReturns) {
  struct Case {
    const char* line;
    bool cursor_home;
  };
  const Case cases[] = {{"top 0", false}, {"top -5", true}};
  runtime_test::run([&cases] {
    Session session(system_registry());
    for (const Case& c : cases) {
      const TopPass pass = parse_top(session.run(c.line));
      EXPECT_EQ(pass.cursor_home, c.cursor_home) << c.line;
      for (const char* name : {"top", "CliShell", "Test", "Init"}) {
        EXPECT_NE(std::find(pass.names.begin(), pass.names.end(), name), pass.names.end()) << c.line << ": " << name;
      }
      // The command itself is running while it takes the snapshot; its shell waits for it.
      for (const std::string& row : pass.rows) {
        if (row.find(" top ") == 17) {
          EXPECT_NE(row.find(" Running "), std::string::npos) << row;
        }
        if (row.find(" CliShell ") == 17) {
          EXPECT_NE(row.find(" Blocked "), std::string::npos) << row;
        }
      }
    }
  });
}

TEST(CliCommands, ACommandThatEndsByItselfLeavesTheLinesTypedAheadToTheShell) {
  const char* const lines[] = {"top 0", "top -5", "uptime", "log ?", "echo first"};
  runtime_test::run([&lines] {
    Session session(system_registry());
    for (const char* line : lines) {
      // Pasted in one go: the next line waits in the pipe while the command runs.
      const std::string out = session.keys(line + kEnter + "echo abc" + kEnter);
      EXPECT_NE(out.find(kPrompt + "echo abc\r\nabc\r\n" + kPrompt), std::string::npos) << line << ": " << out;
    }
  });
}

TEST(CliCommands, TopRefreshesInPlaceEveryIntervalUntilTheInterruptKey) {
  struct Case {
    const char* line;
    uint32_t watch_ms;
    size_t passes;
  };
  // A word that is no number leaves the default of one second.
  const Case cases[] = {{"top 300", 1000, 4}, {"top x", 2500, 3}, {"top", 2500, 3}};
  for (const Case& c : cases) {
    runtime_test::run([&c] {
      Session session(system_registry());
      session.type(c.line + kEnter);
      const std::string out = session.read_for(c.watch_ms);
      EXPECT_EQ(count(out, "\033[1;1H"), c.passes) << c.line;
      EXPECT_EQ(count(out, "\033[0J"), c.passes) << c.line;
      // Other keys are swallowed; the interrupt key ends the command.
      EXPECT_EQ(session.keys("q"), "");
      EXPECT_EQ(session.interrupt(), kPrompt) << c.line;
    });
  }
}

TEST(CliCommands, TopStopsPromptlyDuringALongInterval) {
  runtime_test::run([] {
    Session session(system_registry());
    session.type("top 100000" + kEnter);
    EXPECT_EQ(count(session.read_for(300), "\033[0J"), 1u);
    EXPECT_EQ(session.interrupt(), kPrompt);
    // The shell is back.
    EXPECT_EQ(session.run("echo back"), "back\r\n");
  });
}

TEST(CliCommands, TopEndsWhenTheTerminalHangsUp) {
  runtime_test::run([] {
    auto* session = new Session(system_registry());
    session->type("top 100" + kEnter);
    EXPECT_GE(count(session->read_for(250), "\033[0J"), 1u) << "top is running";
    // The destructor closes the terminal's end and waits for the shell, which
    // ends only once top has returned: within one of top's looks at its input.
    static std::atomic<bool> ended{false};
    runtime_test::start_thread("HangUp", [session] {
      delete session;
      ended = true;
    });
    EXPECT_TRUE(runtime_test::wait_until([] { return ended.load(); }, std::chrono::milliseconds(500)));
  });
}

}  // namespace
