// Argument readers and the helpers shared by every command.
#include "cli/cli_args.h"

#include "containers/pipe.h"
#include "print/print.h"
#include "toolbox_r39/hex.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/check.h"
#include "vexu/core/vexu_string.h"

namespace {

// What is trimmed off the rest of the text after a word was taken.
constexpr const char* kTrimCharacters = " \n\r\t";
// The code of the interrupt key (Ctrl+C).
constexpr char kEtx = 3;

void remove_first_word_and_trim(VexuString* args, size_t word_length) {
  vexu_string_right(args, word_length);
  vexu_string_trim(args, kTrimCharacters);
}

}  // namespace

size_t args_get_first_word_length(VexuString* args) {
  const size_t space = vexu_string_search_char(args, ' ', 0);
  return space == SIZE_MAX ? vexu_string_size(args) : space;
}

bool args_read_int_and_trim(VexuString* args, int* value) {
  const size_t length = args_get_first_word_length(args);
  if (length == 0) {
    return false;
  }
  int32_t parsed = 0;
  if (strint_to_int32(vexu_string_get_cstr(args), nullptr, &parsed, 10) != StrintParseNoError) {
    return false;
  }
  *value = parsed;
  remove_first_word_and_trim(args, length);
  return true;
}

bool args_read_string_and_trim(VexuString* args, VexuString* word) {
  const size_t length = args_get_first_word_length(args);
  if (length == 0) {
    return false;
  }
  vexu_string_set_n(word, args, 0, length);
  remove_first_word_and_trim(args, length);
  return true;
}

bool args_read_hex_bytes(VexuString* args, uint8_t* bytes, size_t bytes_count) {
  if (args_get_first_word_length(args) != bytes_count * 2) {
    return false;
  }
  size_t converted = 0;
  (void)hex_string_to_bytes(args, bytes, bytes_count, &converted);
  return converted == bytes_count;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
  vexu_check(cmd != NULL);
  vexu_check(usage != NULL);
  vexu_check(arg != NULL);
  printf_("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
  if (pipe_state(side) == PipeStateBroken) {
    return true;
  }
  if (pipe_bytes_available(side) == 0) {
    return false;
  }
  // Read from the given side itself, which is the command's stdin unless it
  // was registered without the pipe as stdio.
  char c = 0;
  if (pipe_receive(side, &c, 1) != 1) {
    return true;
  }
  return c == kEtx;
}
