// Readers that take words and numbers off the front of a command's argument
// text, and helpers every command uses: the usage message and the poll for
// the interrupt key.
//
// The first word is the text before the first space; a text that starts with
// a space has an empty first word. The readers that consume a word remove it
// and trim the rest of spaces, line feeds, carriage returns and tabs.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// Index of the first space in `args`, or its whole length when there is none.
size_t args_get_first_word_length(VexuString* args);

// Parses the first word as a signed 32-bit decimal number (parsing stops at
// the first character that is not a digit, so "12ab" gives 12). On success
// stores it, removes the word and trims the rest; on failure (empty word, no
// digits, overflow) leaves `args` and `value` unchanged and returns false.
bool args_read_int_and_trim(VexuString* args, int* value);

// Copies the first word into `word`, removes it and trims the rest; false
// (nothing changed) when the first word is empty.
bool args_read_string_and_trim(VexuString* args, VexuString* word);

// Converts the first word, which must be exactly 2 x `bytes_count`
// hexadecimal digits, into `bytes`. The word is not removed from `args`.
bool args_read_hex_bytes(VexuString* args, uint8_t* bytes, size_t bytes_count);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" to stdout,
// without a line end.
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// For long-running commands, between steps: true when the pipe is broken or
// the next typed character is the interrupt key (ETX). Any other character
// waiting in the pipe is consumed; false when nothing is waiting.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

VEXU_EXTERN_C_END
