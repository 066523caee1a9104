// The key parser: a small state machine over escape sequences.
#include "cli/shell/cli_ansi.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"

namespace {

constexpr char kEsc = 27;

constexpr CliAnsiParserResult not_done() { return CliAnsiParserResult{false, {CliModKeyNo, CliKeyUnrecognized}}; }

// A completed combination; the parser starts afresh with the next byte.
CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
  // Resetting here spares the branches of cli_ansi_parser_feed from doing it. The old modifiers
  // may stay, because they are read only after a new modifier byte has overwritten them.
  parser->state = CliAnsiParserStateInitial;
  return CliAnsiParserResult{true, {modifiers, key}};
}

// Reads the byte as unsigned, so 0xC3 becomes 195 even where plain char is signed.
CliKey key_of_byte(char c) { return static_cast<CliKey>(static_cast<uint8_t>(c)); }

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
  auto* parser = static_cast<CliAnsiParser*>(pvPortMalloc(sizeof(CliAnsiParser)));
  // All zero means the initial state with no modifiers, so the parser can be fed at once.
  memset(parser, 0, sizeof(CliAnsiParser));
  return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
  vexu_check(parser != NULL);
  vPortFree(parser);
}

// Serves both the plain and the modified cursor sequences, so a letter means the same key in
// either.
CliKey cli_ansi_key_from_mnemonic(char c) {
  switch (c) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
  }
}

// Each byte either moves the state one step and answers "not done", or completes a combination
// through done(). ESC [ 1 ; 5 C thus gives five unfinished results and then one key.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
  vexu_check(parser != NULL);
  switch (parser->state) {
    case CliAnsiParserStateInitial:
      if (c == kEsc) {
        parser->state = CliAnsiParserStateEscape;
        return not_done();
      }
      return done(parser, CliModKeyNo, key_of_byte(c));

    case CliAnsiParserStateEscape:
      if (c == kEsc) {
        // The second ESC is used up here and does not open another sequence.
        return done(parser, CliModKeyNo, CliKeyEsc);
      }
      if (c == '[') {
        parser->state = CliAnsiParserStateEscapeBrace;
        return not_done();
      }
      // ESC followed by 'b' becomes Alt + 'b'. '[' never gets this far, since it opens a cursor
      // sequence above.
      return done(parser, CliModKeyAlt, key_of_byte(c));

    case CliAnsiParserStateEscapeBrace:
      if (c == '1') {
        parser->state = CliAnsiParserStateEscapeBraceOne;
        return not_done();
      }
      return done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));

    case CliAnsiParserStateEscapeBraceOne:
      if (c == ';') {
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
        return not_done();
      }
      // An unexpected byte still completes the combination, as an unrecognized key, so the parser
      // cannot get stuck in the middle of a sequence.
      return done(parser, CliModKeyNo, CliKeyUnrecognized);

    case CliAnsiParserStateEscapeBraceOneSemicolon:
      // Terminals send 1 + the modifier bits, Shift being bit 0; Shift is
      // not told apart.
      parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1u);
      parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
      return not_done();

    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
      // For ESC [ 1 ; 5 C the stored modifier is 5 with bit 0 cleared, which is 4 (Ctrl), and 'C'
      // adds the right arrow.
      return done(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));

    default: return not_done();
  }
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
  vexu_check(parser != NULL);
  // Must be noted before the next line overwrites the state. With nothing pending it is false, and
  // the call changes nothing.
  const bool lone_escape = parser->state == CliAnsiParserStateEscape;
  parser->state = CliAnsiParserStateInitial;
  if (lone_escape) {
    return CliAnsiParserResult{true, {CliModKeyNo, CliKeyEsc}};
  }
  return not_done();
}
