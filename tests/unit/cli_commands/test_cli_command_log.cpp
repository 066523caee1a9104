// "log": the level list, streaming at a chosen level until the interrupt key,
// and a terminal that does not keep up.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commands_test_support.h"
#include "runtime_test.h"
#include "sim_test.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"

namespace {

using commands_test::count;
using commands_test::kEnter;
using commands_test::kPrompt;
using commands_test::Session;
using commands_test::system_registry;
using testing::ExitedWithCode;

const std::string kLevelList =
    "<log> — start logging using the current level from the system settings\r\n"
    "<log error> — only critical errors and other important messages\r\n"
    "<log warn> — non-critical errors and warnings including <log error>\r\n"
    "<log info> — non-critical information including <log warn>\r\n"
    "<log default> — the default system log level (equivalent to <log info>)\r\n"
    "<log debug> — debug information including <log info> (may impact system performance)\r\n"
    "<log trace> — system traces including <log debug> (may impact system performance)\r\n";

std::string header(const char* level) {
  return std::string("Current log level: ") + level +
         "\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";
}

// A log line as the log writes it, any time stamp.
std::regex line_regex(const char* colour, const char* letter, const char* tag, const std::string& message) {
  return std::regex("[0-9]+ " + runtime_test::literal_regex(std::string("\x1b[") + colour + "m[" + letter + "][" + tag +
                                                            "] \x1b[0m" + message + "\r\n"));
}

TEST(CliLog, ArgumentThatNamesNoLevelListsTheLevels) {
  runtime_test::run([] {
    Session session(system_registry());
    vexu_log_set_level(VexuLogLevelWarn);
    for (const char* line : {"log ?", "log nope", "log DEBUG", "log  debug"}) {
      EXPECT_EQ(session.run(line), kLevelList) << line;
      EXPECT_EQ(vexu_log_get_level(), VexuLogLevelWarn) << line;
    }
  });
}

TEST(CliLog, StreamsAtTheChosenLevelAndRestoresTheOldOne) {
  runtime_test::run([] {
    Session session(system_registry());
    EXPECT_EQ(session.keys("log debug" + kEnter), "log debug\r\n" + header("debug"));
    EXPECT_EQ(vexu_log_get_level(), VexuLogLevelDebug);

    VEXU_LOG_D("Probe", "hello %d", 1);
    VEXU_LOG_E("Probe", "bad %s", "thing");
    const std::string out = session.settle();
    const size_t split = out.find("\r\n") + 2;
    EXPECT_TRUE(std::regex_match(out.substr(0, split), line_regex("0;34", "D", "Probe", "hello 1"))) << out;
    EXPECT_TRUE(std::regex_match(out.substr(split), line_regex("0;31", "E", "Probe", "bad thing"))) << out;

    EXPECT_EQ(session.interrupt(), kPrompt);
    EXPECT_EQ(vexu_log_get_level(), VexuLogLevelInfo);
    // The shell no longer receives the log.
    VEXU_LOG_E("Probe", "gone");
    EXPECT_EQ(session.settle(), "");
  });
}

TEST(CliLog, WithoutArgumentStreamsAtTheCurrentLevelAndLeavesItAlone) {
  runtime_test::run([] {
    Session session(system_registry());
    EXPECT_EQ(session.keys("log" + kEnter), "log\r\n" + header("info"));
    VEXU_LOG_D("Probe", "hidden");
    VEXU_LOG_I("Probe", "shown");
    EXPECT_TRUE(std::regex_match(session.settle(), line_regex("0;32", "I", "Probe", "shown")));
    // A level set by someone else meanwhile stays in force.
    vexu_log_set_level(VexuLogLevelTrace);
    EXPECT_EQ(session.interrupt(), kPrompt);
    EXPECT_EQ(vexu_log_get_level(), VexuLogLevelTrace);
  });
}

// A terminal that stops reading never holds up a thread that logs: lines that
// do not fit are dropped whole, and the stream says how many bytes it lost.
TEST(CliLog, SlowTerminalNeverBlocksTheWriters) {
  runtime_test::Options quiet;
  quiet.log_to_stderr = false;
  runtime_test::run(
      [] {
        Session session(system_registry(), 256);
        EXPECT_EQ(session.keys("log" + kEnter), "log\r\n" + header("info"));

        constexpr int kLines = 400;
        const std::string message_end = "line 000 of the flood\r\n";
        const std::string after_tick = " \x1b[0;32m[I][Flood] \x1b[0m" + message_end;
        const size_t digits = std::to_string(vexu_get_tick()).size();
        for (int i = 0; i < kLines; i++) VEXU_LOG_I("Flood", "line %03d of the flood", i);
        ASSERT_EQ(std::to_string(vexu_get_tick()).size(), digits) << "every line's time stamp has the same width";
        // The writer came through; the terminal reads the rest now.
        std::string out = session.settle();
        VEXU_LOG_W("Probe", "after");
        out += session.settle();
        EXPECT_EQ(session.interrupt(), kPrompt);

        const std::regex flood_line("[0-9]+ \x1b\\[0;32m\\[I\\]\\[Flood\\] \x1b\\[0mline ([0-9]{3}) of the flood");
        const std::regex flood_prefix("[0-9]+ \x1b\\[0;32m\\[I\\]\\[Flood\\] \x1b\\[0m");
        const std::regex notice("\\[([0-9]+) log bytes dropped\\]");
        const std::regex after("[0-9]+ \x1b\\[0;33m\\[W\\]\\[Probe\\] \x1b\\[0mafter");
        size_t dropped = 0;
        size_t whole = 0;
        size_t cut_short = 0;
        int last_number = -1;
        bool saw_after = false;
        size_t start = 0;
        for (size_t end = out.find("\r\n"); end != std::string::npos; end = out.find("\r\n", start)) {
          const std::string line = out.substr(start, end - start);
          start = end + 2;
          std::smatch m;
          if (std::regex_match(line, m, flood_line)) {
            EXPECT_FALSE(saw_after);
            EXPECT_GT(std::stoi(m[1]), last_number) << "lines keep their order";
            last_number = std::stoi(m[1]);
            whole++;
          } else if (std::regex_match(line, flood_prefix)) {
            cut_short++;  // closed with a line end of its own
          } else if (std::regex_match(line, m, notice)) {
            EXPECT_FALSE(saw_after);
            dropped += std::stoul(m[1]);
          } else if (std::regex_match(line, after)) {
            saw_after = true;
          } else {
            ADD_FAILURE() << "unexpected line: " << line;
          }
        }
        EXPECT_EQ(start, out.size()) << "the stream ends with a whole line";
        EXPECT_TRUE(saw_after);
        EXPECT_GT(whole, 0u);
        ASSERT_LT(whole + cut_short, static_cast<size_t>(kLines));
        // Every byte of the flood was either delivered or counted.
        const size_t lost_lines = kLines - whole - cut_short;
        EXPECT_EQ(dropped, lost_lines * (digits + after_tick.size()) + cut_short * message_end.size());
      },
      quiet);
}

TEST(CliLog, EndsWhenTheTerminalHangsUp) {
  runtime_test::run([] {
    auto* session = new Session(system_registry());
    session->keys("log debug" + kEnter);
    delete session;  // the shell ends once log has returned
    EXPECT_EQ(vexu_log_get_level(), VexuLogLevelInfo);
    // The handler is gone with its buffer.
    for (int i = 0; i < 100; i++) VEXU_LOG_I("Probe", "still fine %d", i);
  });
}

// A crash while the log streams into a terminal that does not read still
// writes its whole report to the serial log.
TEST(CliLog, CrashReportPassesAStalledStream) {
  EXPECT_EXIT(runtime_test::run_here([] {
                auto* session = new Session(system_registry(), 64);
                session->keys("log" + kEnter);
                for (int i = 0; i < 200; i++) VEXU_LOG_I("Flood", "line %d", i);
                vexu_crash("after the flood");
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[CRASH\\]\\[Test\\] after the flood(.|\r|\n)*System halted");
}

}  // namespace
