// The key parser of the shell: raw terminal bytes, one at a time, to key
// combinations.
//
// Plain bytes are keys as they come. ESC [ <letter> is a cursor or Home/End
// key, ESC <byte> is Alt + byte, ESC [ 1 ; <m> <letter> is a key with
// modifiers (m - '0' with its lowest bit cleared, so 5 is Ctrl, 3 Alt, 9
// Meta; 2 also reads as Alt), and ESC ESC is one Esc key. A lone ESC is only
// recognised when the shell reports that no byte followed in time.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// A key: the byte as it came, or one of the special keys from 128 on.
typedef enum : uint8_t {
  CliKeyUnrecognized = 0,
  CliKeySOH = 1,
  CliKeyETX = 3,
  CliKeyEOT = 4,
  CliKeyBell = 7,
  CliKeyBackspace = 8,
  CliKeyTab = 9,
  CliKeyLF = 10,
  CliKeyFF = 12,
  CliKeyCR = 13,
  CliKeyETB = 23,
  CliKeyEsc = 27,
  CliKeyUS = 31,
  CliKeySpace = 32,
  CliKeyDEL = 127,
  CliKeySpecial = 128,
  CliKeyLeft = 129,
  CliKeyRight = 130,
  CliKeyUp = 131,
  CliKeyDown = 132,
  CliKeyHome = 133,
  CliKeyEnd = 134,
} CliKey;

// Modifier bits.
typedef enum : uint8_t {
  CliModKeyNo = 0,
  CliModKeyAlt = 2,
  CliModKeyCtrl = 4,
  CliModKeyMeta = 8,
} CliModKey;

typedef struct {
  CliModKey modifiers;
  CliKey key;
} CliKeyCombo;

typedef struct {
  bool is_done;        // a combination is complete
  CliKeyCombo result;  // valid when done; all zero otherwise
} CliAnsiParserResult;

typedef enum : uint8_t {
  CliAnsiParserStateInitial = 0,
  CliAnsiParserStateEscape = 1,
  CliAnsiParserStateEscapeBrace = 2,
  CliAnsiParserStateEscapeBraceOne = 3,
  CliAnsiParserStateEscapeBraceOneSemicolon = 4,
  CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct {
  CliAnsiParserState state;
  CliModKey modifiers;  // collected in the modifier sequence
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
// Advances by one byte.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte followed in time: completes a pending lone ESC and drops any other
// incomplete sequence.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
// The key of the final letter of a cursor sequence: A Up, B Down, C Right,
// D Left, F End, H Home; anything else is CliKeyUnrecognized.
CliKey cli_ansi_key_from_mnemonic(char c);

VEXU_EXTERN_C_END
