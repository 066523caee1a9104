// The key parser: byte sequences (and the shell's timeout) to key combinations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shell/cli_ansi.h"
#include "runtime_test.h"

namespace {

// Plays lists of steps into the parser and gathers the key combinations that come out. A step is
// an int: kTimeout goes to cli_ansi_parser_feed_timeout, any other value is fed as one byte, so a
// table row can place silence anywhere in a sequence. Results that are not done are checked to be
// empty and are not collected, so a row's expected list is often shorter than its input.
constexpr int kTimeout = -1;  // the shell reports silence after the last byte

struct Combo {
  int modifiers;
  int key;
  // EXPECT_EQ on the two vectors of combinations needs this comparison.
  bool operator==(const Combo&) const = default;
};

// Lets a failed comparison show readable values; the key is printed as a number, so 'a' appears as
// 97.
std::ostream& operator<<(std::ostream& os, const Combo& c) { return os << c.modifiers << '+' << c.key; }

struct Case {
  const char* name;
  std::vector<int> input;
  std::vector<Combo> expected;  // the done results, in order
};

// Meant for ASCII text: where char is signed, a byte from 0x80 up would turn negative here, and
// 0xFF would equal kTimeout. The high byte row gives its value as an int for that reason.
std::vector<int> bytes(const std::string& text) { return std::vector<int>(text.begin(), text.end()); }

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where a sequence is given up decides what happens to the next byte. "\033[2x" fails at the '2',
// so 'x' is a key of its own; in "\033[1x" the '1' is still valid, so the 'x' is what fails and is
// used up. With "\033[1;5Z" the modifier is already known and is kept beside the unrecognized key.
TEST(CliAnsiParser, TurnsBytesIntoKeyCombinations) {
  const std::vector<Case> cases = {
      {"plain keys", bytes("a\r"), {{CliModKeyNo, 'a'}, {CliModKeyNo, CliKeyCR}}},
      {"control codes",
       bytes("\x03\x04\x7f\t"),
       {{CliModKeyNo, CliKeyETX}, {CliModKeyNo, CliKeyEOT}, {CliModKeyNo, CliKeyDEL}, {CliModKeyNo, CliKeyTab}}},
      {"cursor keys",
       bytes("\033[A\033[B\033[C\033[D\033[H\033[F"),
       {{CliModKeyNo, CliKeyUp},
        {CliModKeyNo, CliKeyDown},
        {CliModKeyNo, CliKeyRight},
        {CliModKeyNo, CliKeyLeft},
        {CliModKeyNo, CliKeyHome},
        {CliModKeyNo, CliKeyEnd}}},
      {"other final letters",
       bytes("\033[E\033[G"),
       {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, CliKeyUnrecognized}}},
      {"alt", bytes("\033f"), {{CliModKeyAlt, 'f'}}},
      {"escape twice is one Esc", bytes("\033\033x"), {{CliModKeyNo, CliKeyEsc}, {CliModKeyNo, 'x'}}},
      {"lone escape by timeout", bytes("\033") + std::vector<int>{kTimeout}, {{CliModKeyNo, CliKeyEsc}}},
      {"incomplete sequence dropped by timeout",
       bytes("\033[") + std::vector<int>{kTimeout} + bytes("A"),
       {{CliModKeyNo, 'A'}}},
      {"timeout with nothing pending", std::vector<int>{kTimeout} + bytes("b"), {{CliModKeyNo, 'b'}}},
      {"unknown sequence", bytes("\033[2x"), {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'x'}}},
      {"one without semicolon", bytes("\033[1x"), {{CliModKeyNo, CliKeyUnrecognized}}},
      {"ctrl right", bytes("\033[1;5C"), {{CliModKeyCtrl, CliKeyRight}}},
      {"alt left", bytes("\033[1;3D"), {{CliModKeyAlt, CliKeyLeft}}},
      {"meta up", bytes("\033[1;9A"), {{CliModKeyMeta, CliKeyUp}}},
      {"shift reads as alt", bytes("\033[1;2B"), {{CliModKeyAlt, CliKeyDown}}},
      {"ctrl with an unknown letter", bytes("\033[1;5Z"), {{CliModKeyCtrl, CliKeyUnrecognized}}},
      {"high byte", std::vector<int>{0xE9}, {{CliModKeyNo, 0xE9}}},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      CliAnsiParser* parser = cli_ansi_parser_alloc();
      std::vector<Combo> got;
      for (int step : c.input) {
        // The cast can make 0xE9 negative, yet the row expects key 0xE9, so the parser must not
        // pass a sign-extended value on.
        const CliAnsiParserResult result = step == kTimeout ? cli_ansi_parser_feed_timeout(parser)
                                                            : cli_ansi_parser_feed(parser, static_cast<char>(step));
        if (result.is_done) {
          got.push_back({result.result.modifiers, result.result.key});
        } else {
          // A result that is not done must carry zeros, not half of a combination.
          EXPECT_EQ(result.result.modifiers, 0) << c.name;
          EXPECT_EQ(result.result.key, 0) << c.name;
        }
      }
      EXPECT_EQ(got, c.expected) << c.name;
      // Every complete sequence leaves the parser ready for the next.
      EXPECT_EQ(parser->state, CliAnsiParserStateInitial) << c.name;
      cli_ansi_parser_free(parser);
    }
  });
}

// ESC and '[' each report nothing; only the 'A' completes the cursor key.
TEST(CliAnsiParser, ResultOnlyOnTheLastByteOfASequence) {
  runtime_test::run([] {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    EXPECT_FALSE(cli_ansi_parser_feed(parser, '\033').is_done);
    EXPECT_FALSE(cli_ansi_parser_feed(parser, '[').is_done);
    const CliAnsiParserResult up = cli_ansi_parser_feed(parser, 'A');
    EXPECT_TRUE(up.is_done);
    EXPECT_EQ(up.result.key, CliKeyUp);
    cli_ansi_parser_free(parser);
  });
}

}  // namespace
