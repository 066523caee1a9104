// The terminal's keys as the device's shell reads them (Home and End in its
// own form, the keys it does not read dropped), however the terminal's reads
// cut them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainproc/terminal_keys.h"
#include "mainproc/wire.h"

namespace {

using mainproc::TerminalKeys;

struct Case {
  const char* name;
  std::string typed;
  std::string sent;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"HomeOfTmuxScreenAndTheConsole", "a\033[1~b", "a\033[Hb"},
      {"HomeOfRxvt", "\033[7~", "\033[H"},
      {"HomeOfAnXtermInApplicationMode", "\033OH", "\033[H"},
      {"EndOfTmuxScreenAndTheConsole", "\033[4~x", "\033[Fx"},
      {"EndOfRxvt", "\033[8~", "\033[F"},
      {"EndOfAnXtermInApplicationMode", "\033OF", "\033[F"},
      {"HomeAndEndTheShellKnowsPass", "\033[H\033[F", "\033[H\033[F"},
      {"KeysTheShellReadsPass", "\033[A\033[1;5C\033Ox\033[Z\033x", "\033[A\033[1;5C\033Ox\033[Z\033x"},
      {"InsertDeletePgUpAndPgDnAreDropped", "a\033[2~\033[3~\033[5~\033[6~b", "ab"},
      {"FunctionKeysAreDropped", "\033OP\033OQ\033OR\033OS\033[11~\033[15~\033[17~\033[21~\033[24~x", "x"},
      {"ModifiedKeysAreDropped", "\033[3;5~\033[15;2~\033[1;5~x", "x"},
      {"LongerNumbersPass", "\033[200~", "\033[200~"},
      {"AnEscapeBeforeASequence", "\033\033[4~", "\033\033[F"},
      {"AStartCutShortByASequence", "\033[1\033OF", "\033[1\033[F"},
      // What starts a sequence and is cut short by a dropped key goes with
      // it, so that it cannot make a sequence with what is typed after.
      {"AStartBeforeADroppedKeyGoesWithIt", "\001\033OHx\033OF\033\033\033OS[4~", "\001\033[Hx\033[F[4~"},
      {"AnOpenBracketBeforeADroppedKeyGoesWithIt", "\033[\033[3~4~", "4~"},
      {"PlainText", "echo hi\r", "echo hi\r"},
  };
  return all;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TerminalKeysCase : public testing::TestWithParam<Case> {};

TEST_P(TerminalKeysCase, TranslatesInOneReadAndInReadsCutAnywhere) {
  const Case& c = GetParam();
  {
    TerminalKeys keys;
    std::string sent = keys.translate(c.typed);
    sent += keys.flush();
    EXPECT_EQ(sent, c.sent) << mainproc::quoted(c.typed);
  }
  for (size_t cut = 1; cut < c.typed.size(); ++cut) {
    TerminalKeys keys;
    std::string sent = keys.translate(c.typed.substr(0, cut));
    sent += keys.translate(c.typed.substr(cut));
    sent += keys.flush();
    EXPECT_EQ(sent, c.sent) << "cut at " << cut;
  }
  TerminalKeys keys;
  std::string sent;
  for (char ch : c.typed) sent += keys.translate(std::string(1, ch));
  sent += keys.flush();
  EXPECT_EQ(sent, c.sent) << "a byte a read";
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeysCase, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The start of a sequence waits for the rest; a lone Escape is held until
// flushed, and goes as it was typed.
TEST(TerminalKeys, AStartIsHeldUntilTheRestComesOrItIsFlushed) {
  TerminalKeys keys;
  EXPECT_EQ(keys.translate("ab\033["), "ab");
  EXPECT_TRUE(keys.holding());
  EXPECT_EQ(keys.translate("8"), "");
  EXPECT_EQ(keys.translate("~"), "\033[F");
  EXPECT_FALSE(keys.holding());
  EXPECT_EQ(keys.translate("\033"), "");
  EXPECT_EQ(keys.flush(), "\033");
  EXPECT_FALSE(keys.holding());
  EXPECT_EQ(keys.flush(), "");
}

}  // namespace
