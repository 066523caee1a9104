// Tab completion through a shell: the grid, its navigation and insertion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_test_support.h"
#include "runtime_test.h"
#include "vexu/core/vexu_string.h"

namespace {

using namespace cli_test;

std::vector<std::string> executed;

void remember(PipeSide*, VexuString*, void* context) { executed.emplace_back(static_cast<const char*>(context)); }

CliRegistry* registry_of(const std::vector<const char*>& names) {
  CliRegistry* registry = cli_registry_alloc();
  for (const char* name : names) {
    cli_registry_add_command(registry, name, CliCommandFlagUseShellThread, remember, const_cast<char*>(name));
  }
  return registry;
}

CliRegistry* system_like_registry() { return registry_of({"echo", "free", "free_blocks", "log", "top", "uptime"}); }

const std::string kNoCompletions = "\n\r\033[31mno completions\033[0m\033[0J\033[1A";
std::string column(size_t column) { return format("\033[%zuG", column); }
std::string selected_cell(const std::string& name) { return "\033[7m" + cell(name) + "\033[0m"; }

TEST(CliShellCompletions, TabListsCandidatesAndEnterInsertsTheSelectedOne) {
  runtime_test::run([] {
    Session session(system_like_registry());
    EXPECT_EQ(session.keys("f" + kTab),
              "f\n\r" + selected_cell("free") + cell("free_blocks") + "\033[0J\033[1A" + column(8));
    // Tab again moves to the next candidate: the old cell plain, the new one highlighted.
    EXPECT_EQ(session.keys(kTab),
              "\n\r\033[1G" + cell("free") + "\033[1G\033[31G" + selected_cell("free_blocks") + "\033[1A" + column(8));
    // Enter takes it and closes the grid; nothing runs.
    EXPECT_EQ(session.keys(kEnter), "\033[7Gfree_blocks\033[0K\033[18G\033[0J\033[18G");
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(session.keys(kCtrlL), redraw("free_blocks", 11));
    // The next Enter runs the completed line.
    session.keys(kEnter);
    EXPECT_EQ(executed, (std::vector<std::string>{"free_blocks"}));
  });
}

TEST(CliShellCompletions, SingleCandidateIsInsertedAtOnce) {
  struct Case {
    const char* name;
    std::string keys;
    std::string output;
    std::string text;
    size_t cursor;
  };
  const std::vector<Case> cases = {
      {"command word", "up" + kTab, "up\033[7Guptime\033[0K", "uptime", 6},
      {"after leading spaces", "  up" + kTab, "  up\033[7G  uptime\033[0K", "  uptime", 8},
      {"built-in", "ex" + kTab, "ex\033[7Gexit\033[0K", "exit", 4},
      {"complete word", "uptime" + kTab, "uptime\033[7Guptime\033[0K", "uptime", 6},
      // Only the text before the cursor is completed; the cursor stays after the inserted word.
      {"cursor inside the word", "upxy" + kLeft + kLeft + kTab, "upxy\033[1D\033[1D\033[7Guptimexy\033[0K\033[13G",
       "uptimexy", 6},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      Session session(system_like_registry());
      EXPECT_EQ(session.keys(c.keys), c.output) << c.name;
      EXPECT_EQ(session.keys(kCtrlL), redraw(c.text, c.cursor)) << c.name;
    }
  });
}

// In the arguments there is nothing to complete: the grid says so, navigation
// does nothing, Enter and Esc only close it, and a printable key closes it and
// is then typed.
TEST(CliShellCompletions, NoCompletionsInTheArguments) {
  runtime_test::run([] {
    Session session(system_like_registry());
    EXPECT_EQ(session.keys("log " + kTab), "log " + kNoCompletions + column(11));
    EXPECT_EQ(session.keys(kUp + kDown + kLeft + kRight + kTab), "");
    EXPECT_EQ(session.keys(kEsc), "\033[11G\033[0J\033[11G");
    EXPECT_EQ(session.keys(kEsc), "");

    EXPECT_EQ(session.keys(kTab), kNoCompletions + column(11));
    EXPECT_EQ(session.keys(kEnter), "\033[11G\033[0J\033[11G");
    EXPECT_TRUE(executed.empty());

    EXPECT_EQ(session.keys(kTab), kNoCompletions + column(11));
    EXPECT_EQ(session.keys("x"), "\033[11G\033[0J\033[11Gx");
    EXPECT_EQ(session.keys(kCtrlL), redraw("log x", 5));
  });
}

// Any space after the first word means the cursor is in the arguments, also
// after a one-letter word.
TEST(CliShellCompletions, OnlyTheFirstWordIsCompleted) {
  runtime_test::run([] {
    for (const std::string line : {"f ", "x up", "log  f", "top u"}) {
      Session session(system_like_registry());
      EXPECT_EQ(session.keys(line + kTab), line + kNoCompletions + column(7 + line.size())) << line;
    }
  });
}

TEST(CliShellCompletions, EmptyLineListsEveryCommand) {
  runtime_test::run([] {
    Session session(registry_of({"ab", "cd"}));
    EXPECT_EQ(session.keys(kTab), "\n\r" + selected_cell("ab") + cell("cd") + cell("?") + "\r\n" + cell("exit") +
                                      cell("help") + "\033[0J\033[2A" + column(7));
  });
}

struct NavigationCase {
  const char* name;
  std::string keys;      // after Tab opened the grid on n1
  const char* selected;  // what Enter then inserts
};

// Seven candidates: columns of 3, 2 and 2 rows.
//   n1 n2 n3
//   n4 n5 n6
//   n7
TEST(CliShellCompletions, GridNavigationWrapsAround) {
  const std::vector<NavigationCase> cases = {
      {"down within a column", kDown, "n4"},
      {"down from the last row goes to the next column", kDown + kDown + kDown, "n2"},
      {"down from the last column goes to the first", kLeft + kLeft + kDown, "n1"},
      {"up from the first cell goes to the last row of the last column", kUp, "n6"},
      {"up from a first row goes to the last row of the column to the left", kRight + kUp, "n7"},
      {"up within a column", kDown + kDown + kUp, "n4"},
      {"right from the last wraps to the first", kLeft + kRight, "n1"},
      {"left from the first wraps to the last", kLeft, "n7"},
      {"tab moves right", kTab + kTab + kTab, "n4"},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      Session session(registry_of({"n1", "n2", "n3", "n4", "n5", "n6", "n7"}));
      session.keys("n" + kTab);
      session.keys(c.keys);
      session.keys(kEnter);
      EXPECT_EQ(session.keys(kCtrlL), redraw(c.selected, 2)) << c.name;
    }
  });
}

TEST(CliShellCompletions, GridDrawingAndCellRedraws) {
  runtime_test::run([] {
    Session session(registry_of({"n1", "n2", "n3", "n4", "n5", "n6", "n7"}));
    EXPECT_EQ(session.keys("n" + kTab), "n\n\r" + selected_cell("n1") + cell("n2") + cell("n3") + "\r\n" + cell("n4") +
                                            cell("n5") + cell("n6") + "\r\n" + cell("n7") + "\033[0J\033[3A" +
                                            column(8));
    // n1 to n4: the old cell on the first row, the new one a row below.
    EXPECT_EQ(session.keys(kDown),
              "\n\r\033[1G" + cell("n1") + "\033[1G\033[1B\033[1G" + selected_cell("n4") + "\033[2A" + column(8));
    // n4 to n7: both below the first row.
    EXPECT_EQ(session.keys(kDown), "\n\r\033[1B\033[1G" + cell("n4") + "\033[1A\033[1G\033[2B\033[1G" +
                                       selected_cell("n7") + "\033[3A" + column(8));
    // n7 to n2 (next column, first row).
    EXPECT_EQ(session.keys(kDown), "\n\r\033[2B\033[1G" + cell("n7") + "\033[2A\033[1G\033[31G" + selected_cell("n2") +
                                       "\033[1A" + column(8));
  });
}

TEST(CliShellCompletions, TypingClosesTheGridAndEditsTheLine) {
  runtime_test::run([] {
    Session session(system_like_registry());
    session.keys("fr" + kTab);
    EXPECT_EQ(session.keys("e"), "\033[9G\033[0J\033[9Ge");
    EXPECT_EQ(session.keys(kTab), "\n\r" + selected_cell("free") + cell("free_blocks") + "\033[0J\033[1A" + column(10));
    EXPECT_EQ(session.keys(kBackspace), "\033[10G\033[0J\033[10G\033[1D\033[0K");
    EXPECT_EQ(session.keys(kCtrlL), redraw("fr", 2));
  });
}

// A line shown from the history is completed as a copy: the stored line stays.
TEST(CliShellCompletions, CompletingARecalledLineEditsACopy) {
  runtime_test::run([] {
    Session session(system_like_registry());
    session.keys("fre" + kEnter);
    session.keys(kUp + kTab);
    EXPECT_EQ(session.keys(kEnter), "\033[7Gfree\033[0K\033[11G\033[0J\033[11G");
    EXPECT_EQ(session.keys(kUp), "\033[1G917>: fre\033[0K");
    EXPECT_EQ(session.keys(kDown), "\033[1G917>: free\033[0K");
  });
}

TEST(CliShellCompletions, NotificationRedrawsTheOpenGrid) {
  runtime_test::run([] {
    Session session(system_like_registry());
    session.keys("f" + kTab);
    VexuString* text = vexu_string_alloc_set_str("hi");
    cli_shell_notification_print(session.shell(), text);
    vexu_string_free(text);
    EXPECT_EQ(session.settle(), "\033[1G\033[96m[917]\033[0m hi\033[0m\033[0K\r\n\033[1G917>: f\033[0K" + column(8) +
                                    "\n\r" + selected_cell("free") + cell("free_blocks") + "\033[0J\033[1A" +
                                    column(8));
  });
}

}  // namespace
