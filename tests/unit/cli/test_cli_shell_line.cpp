// The line editor and the history, through a shell: the exact bytes each
// key prints, and the text and cursor that Ctrl+L shows afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli_test_support.h"
#include "runtime_test.h"
#include "vexu/core/vexu_string.h"

namespace {

using namespace cli_test;

// Filled by remember_line in the order commands run. No code here clears it, and the tests that
// check it compare the whole vector, so each of them must start with it empty.
std::vector<std::string> executed_lines;

// Rebuilds the command line from its two halves: the context is the name given at registration,
// and args is the rest of the line. The separating space is added only when there are arguments,
// so a bare command is recorded as its name alone.
void remember_line(PipeSide*, VexuString* args, void* context) {
  std::string line = static_cast<const char*>(context);
  if (!vexu_string_empty(args)) {
    line += std::string(" ") + vexu_string_get_cstr(args);
  }
  executed_lines.push_back(line);
}

CliRegistry* line_registry_of(const std::vector<const char*>& names) {
  CliRegistry* registry = cli_registry_alloc();
  for (const char* name : names) {
    // The name doubles as the callback context, so its characters must stay valid for as long as
    // the command can run. The cast only satisfies the void* parameter; remember_line just reads
    // the text.
    cli_registry_add_command(registry, name, CliCommandFlagUseShellThread, remember_line, const_cast<char*>(name));
  }
  return registry;
}

// The prompt text takes six columns, so the line starts at column 7. Expected cursor moves follow
// from that: cursor index 3 is column 10, written \033[10G.
const std::string kLinePrompt = "\r\n917>: ";
// Up or Down showing `text`.
std::string recall(const std::string& text) { return "\033[1G917>: " + text + "\033[0K"; }

struct EditCase {
  const char* name;
  std::string keys;
  std::string output;  // what the keys print
  std::string text;    // the line afterwards
  // Zero-based index into text, equal to its length when the cursor is at the end.
  size_t cursor;
};

// Each case is checked twice: by the bytes the keys print, then by a Ctrl+L redraw, which shows a
// stored line or cursor that disagrees with the screen. For example, Ctrl+Left from the end of
// "foo bar" stops at indexes 4, 3 and 0, hence columns 11, 10 and 7, and a fourth press prints
// column 7 again.
TEST(CliShellLine, EditingKeys) {
  const std::vector<EditCase> cases = {
      {"typing at the end echoes", "abc", "abc", "abc", 3},
      {"typing inside inserts", "ab" + kLeft + kLeft + "X", "ab\033[1D\033[1D\033[4hX\033[4l", "Xab", 1},
      {"backspace at the start rings", "ab" + kHome + kBackspace, "ab\033[7G\a", "ab", 0},
      {"backspace on an empty line rings", kBackspace, "\a", "", 0},
      {"backspace at the end", "abc" + kBackspace, "abc\033[1D\033[0K", "ab", 2},
      {"backspace inside redraws the rest", "abcd" + kLeft + kLeft + kBackspace,
       "abcd\033[1D\033[1D\033[1Dcd\033[0K\033[2D", "acd", 1},
      {"delete key erases backwards", "abc" + kDel, "abc\033[1D\033[0K", "ab", 2},
      {"left and right stop at the ends", kLeft + "a" + kRight + kLeft + kLeft, "a\033[1D", "a", 0},
      {"home and end", "abc" + kHome + kEnd, "abc\033[7G\033[10G", "abc", 3},
      {"ctrl+left crosses one run a press", "foo bar" + repeat(kCtrlLeft, 4), "foo bar\033[11G\033[10G\033[7G\033[7G",
       "foo bar", 0},
      {"ctrl+right crosses one run a press", "foo bar" + kHome + repeat(kCtrlRight, 4),
       "foo bar\033[7G\033[10G\033[11G\033[14G\033[14G", "foo bar", 7},
      {"runs of other characters", "a--b" + kCtrlLeft + kCtrlLeft, "a--b\033[10G\033[8G", "a--b", 1},
      {"ctrl+w at the end deletes the last word", "foo bar" + kCtrlW, "foo bar\033[11G\033[0K\033[11G", "foo ", 4},
      {"ctrl+w inside keeps the rest", "foo bar" + kLeft + kLeft + kCtrlW,
       "foo bar\033[1D\033[1D\033[11Gar\033[0K\033[11G", "foo ar", 4},
      {"ctrl+w at the start", "ab" + kHome + kCtrlW, "ab\033[7G\033[7Gab\033[0K\033[7G", "ab", 0},
      {"keys nobody takes are ignored",
       "\n" + std::string("\033f") + "\033[2" + "\033[1;5A" + "\033[1;3D" + "\x01" + "x", "x", "x", 1},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      Session session(line_registry_of({}));
      EXPECT_EQ(session.keys(c.keys), c.output) << c.name;
      EXPECT_EQ(session.keys(kCtrlL), redraw(c.text, c.cursor)) << c.name;
    }
  });
}

TEST(CliShellLine, EnterRunsTheTrimmedLineAndBlankLinesAreNotKept) {
  runtime_test::run([] {
    Session session(line_registry_of({"top"}));
    // Two line breaks are expected: one ends the typed line before the command runs, the other
    // belongs to the prompt. The blank line below gets only the prompt's.
    EXPECT_EQ(session.keys("  top  " + kEnter), "  top  \r\n" + kLinePrompt);
    EXPECT_EQ(executed_lines, (std::vector<std::string>{"top"}));
    EXPECT_EQ(session.keys("   " + kEnter), "   " + kLinePrompt);
    EXPECT_EQ(session.keys(kUp), recall("top"));
    // A second Up prints nothing, so "top" is the only entry: the spaces were trimmed before
    // storing and the blank line was skipped.
    EXPECT_EQ(session.keys(kUp), "");
  });
}

TEST(CliShellLine, RepeatedLineMovesToTheFrontInsteadOfBeingStoredTwice) {
  runtime_test::run([] {
    Session session(line_registry_of({"top", "free"}));
    // Three runs leave two entries, newest first: top, free.
    for (const char* line : {"top", "free", "top"}) {
      session.keys(line + kEnter);
    }
    EXPECT_EQ(session.keys(kUp), recall("top"));
    EXPECT_EQ(session.keys(kUp), recall("free"));
    EXPECT_EQ(session.keys(kUp), "");
    EXPECT_EQ(session.keys(kDown), recall("top"));
    // Down past the newest entry returns to the empty line being typed, and a further Down has
    // nowhere to go.
    EXPECT_EQ(session.keys(kDown), recall(""));
    EXPECT_EQ(session.keys(kDown), "");

    // Running a recalled line moves it to the front as well.
    EXPECT_EQ(session.keys(kUp + kUp + kEnter), recall("top") + recall("free") + "\r\n" + kLinePrompt);
    EXPECT_EQ(executed_lines, (std::vector<std::string>{"top", "free", "top", "free"}));
    EXPECT_EQ(session.keys(kUp + kUp + kUp), recall("free") + recall("top"));
  });
}

TEST(CliShellLine, HistoryKeepsTheLastNineLines) {
  runtime_test::run([] {
    std::vector<std::string> names;
    for (int i = 1; i <= 30; i++) names.push_back("c" + std::to_string(i));
    std::vector<const char*> registered;
    // Taken only once names is complete, because growing that vector could move the strings and
    // leave these pointers dangling.
    for (const auto& n : names) registered.push_back(n.c_str());
    Session session(line_registry_of(registered));

    // Well past the number of slots, so that a full history is shifted many times.
    for (int round = 0; round < 3; round++) {
      // Rounds enter c1 to c12, c11 to c22 and c21 to c30, so the later ones also repeat two lines
      // that are already stored.
      const int first = round * 10 + 1;
      for (int i = first; i < first + 12 && i <= 30; i++) {
        session.keys("c" + std::to_string(i) + kEnter);
      }
      const int last = std::min(first + 11, 30);
      std::string expected;
      // Newest first: the first round expects c12 down to c4. The last three of the twelve Up
      // presses must print nothing.
      for (int i = last; i > last - 9; i--) expected += recall("c" + std::to_string(i));
      EXPECT_EQ(session.keys(repeat(kUp, 12)), expected) << "round " << round;
      // Drops the recalled line; otherwise the next round's first command would be typed onto the
      // end of it.
      EXPECT_EQ(session.keys(kCtrlC), "^C" + kLinePrompt);
    }
  });
}

TEST(CliShellLine, EditingARecalledLineLeavesTheHistoryAlone) {
  runtime_test::run([] {
    Session session(line_registry_of({"abc", "abcd"}));
    session.keys("abc" + kEnter);
    // Typing, backspace and ctrl+w on a recalled line all edit a copy.
    EXPECT_EQ(session.keys(kUp + "d"), recall("abc") + "d");
    EXPECT_EQ(session.keys(kUp), recall("abc"));
    // The edited copy takes the place of the line being typed, below the newest entry, so Down
    // brings it back with its change.
    EXPECT_EQ(session.keys(kDown), recall("abcd"));
    EXPECT_EQ(session.keys(kUp + kBackspace), recall("abc") + "\033[1D\033[0K");
    EXPECT_EQ(session.keys(kUp), recall("abc"));
    EXPECT_EQ(session.keys(kCtrlW), "\033[7G\033[0K\033[7G");
    EXPECT_EQ(session.keys(kUp + kEnd + "d" + kEnter), recall("abc") + "\033[10Gd\r\n" + kLinePrompt);
    // The earlier "abcd" was never entered, so it appears only once, from the last Enter.
    EXPECT_EQ(executed_lines, (std::vector<std::string>{"abc", "abcd"}));
    EXPECT_EQ(session.keys(kUp + kUp), recall("abcd") + recall("abc"));
  });
}

TEST(CliShellLine, ClearScreenKeepsTheLineAndCursor) {
  runtime_test::run([] {
    Session session(line_registry_of({}));
    session.keys("hello" + kLeft + kLeft);
    // Spelled out instead of built with redraw(), so this pins the exact bytes. Two steps left
    // from the end of "hello" is index 3, hence column 10.
    EXPECT_EQ(session.keys(kCtrlL), "\033[2J\033[3J\033[1;1H917>: hello\033[10G");
  });
}

}  // namespace
