// The shell's line editor and history.
#include "cli/shell/cli_shell_line.h"

#include <string.h>

#include "print/print.h"
#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/trace.h"
#include "vexu/core/vexu_string.h"

// Edits one input line in memory and mirrors each change to the terminal with ANSI sequences. The
// key table at the end maps combos to handlers, with printable characters going to a fallback. The
// handlers share the shown slot and the cursor index; an edit first brings a recalled line into
// slot 0, then changes the text, then sends output that leaves the terminal cursor at the same
// index. Enter files the line at the front of the history before running it, so slot 0 is already
// a fresh empty line while the command executes.
struct CliShellLine {
  size_t history_position;  // the slot shown and edited; 0 is the line being typed
  size_t line_position;     // cursor index within the shown slot's text
  VexuString* history[CLI_SHELL_LINE_HISTORY_SIZE];
  size_t history_entries;  // slots in use, 1 to CLI_SHELL_LINE_HISTORY_SIZE
  CliShell* shell;
  bool about_to_exit;
};

namespace {

constexpr const char* kTrimCharacters = " \n\r\t";
constexpr char kBell = 7;
// Buffers the prompt is formatted into (the prompt's own limit keeps every
// one of them large enough).
constexpr size_t kPromptPrintBufferSize = 32;
constexpr size_t kPromptMeasureBufferSize = 128;

CliShellLine* line_of(void* context) {
  vexu_assert(context != NULL);
  return static_cast<CliShellLine*>(context);
}

void flush() { vexu_thread_stdout_flush(); }

// Terminal column (1-based) of cursor index `index`.
size_t column_of(CliShellLine* line, size_t index) { return cli_shell_line_prompt_length(line) + index + 1; }

// The result depends on history_position at the moment of the call. Editing handlers therefore
// call prepare_edit first: a pointer taken earlier could be the history entry itself, and the edit
// would change it.
VexuString* shown(CliShellLine* line) { return line->history[line->history_position]; }

// The index can exceed the text because cli_shell_line_set_line_position stores it unchecked and
// Enter may trim the line. Handlers that start from the old index bring it into 0 to size first,
// here or through cli_shell_line_skip_run.
void clamp_cursor(CliShellLine* line) {
  const size_t length = vexu_string_size(shown(line));
  if (line->line_position > length) {
    line->line_position = length;
  }
}

// The shown slot about to be changed: a copy in slot 0, cursor within it.
void prepare_edit(CliShellLine* line) {
  cli_shell_line_ensure_not_overwriting_history(line);
  clamp_cursor(line);
}

// Only the space counts as CliCharClassSpace; a tab or a punctuation mark is CliCharClassOther, so
// "a-b" is three runs.
CliCharClass char_class(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
    return CliCharClassWord;
  }
  return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

void print_prompt_text(CliShellLine* line) {
  char prompt[kPromptPrintBufferSize];
  cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
  printf_("%s", prompt);
}

}  // namespace

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
  vexu_check(shell != NULL);
  auto* line = static_cast<CliShellLine*>(pvPortMalloc(sizeof(CliShellLine)));
  // Zeroing selects slot 0, puts the cursor at 0 and leaves the unused slots null. Slot 0 then
  // gets a string at once, since the other functions dereference it without a check.
  memset(line, 0, sizeof(CliShellLine));
  line->shell = shell;
  line->history[0] = vexu_string_alloc();
  line->history_entries = 1;
  return line;
}

void cli_shell_line_free(CliShellLine* line) {
  vexu_check(line != NULL);
  // Slots from history_entries upward own nothing, so the count alone decides what is freed.
  for (size_t i = 0; i < line->history_entries; i++) {
    vexu_string_free(line->history[i]);
  }
  vPortFree(line);
}

VexuString* cli_shell_line_get_selected(CliShellLine* line) {
  vexu_check(line != NULL);
  return shown(line);
}

VexuString* cli_shell_line_get_editing(CliShellLine* line) {
  vexu_check(line != NULL);
  return line->history[0];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
  vexu_check(line != NULL);
  return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
  vexu_check(line != NULL);
  // Stored as given and without any output; a caller that changes the visible cursor has to redraw
  // as well.
  line->line_position = position;
}

void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length) {
  vexu_check(line != NULL);
  vexu_check(buf != NULL);
  // The formatter is told one byte less than the buffer has, so 2 is the smallest length that
  // still leaves it room for the terminator. A 32-byte buffer takes at most 30 characters.
  vexu_check(length >= 2);
  const char* prompt = cli_shell_get_prompt(line->shell);
  snprintf_(buf, length - 1, "%s>: ", prompt != nullptr ? prompt : "");
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
  char prompt[kPromptMeasureBufferSize];
  cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
  return strlen(prompt);
}

void cli_shell_line_prompt(CliShellLine* line) {
  printf_("\r\n");
  print_prompt_text(line);
}

// Returns to column 1 and overwrites in place, then erases whatever a longer previous line left to
// the right. The cursor index is used unclamped and nothing is flushed, so both are up to the
// caller.
void cli_shell_line_full_rerender(CliShellLine* line) {
  vexu_check(line != NULL);
  printf_("\033[1G");
  print_prompt_text(line);
  printf_("%s\033[0K\033[%zuG", vexu_string_get_cstr(shown(line)), column_of(line, line->line_position));
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
  vexu_check(line != NULL);
  line->about_to_exit = true;
}

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
  vexu_check(line != NULL);
  if (line->history_position != 0) {
    // The copy must come before the position is reset, because the position names the source.
    // Whatever was being typed in slot 0 is replaced. The cursor index stays valid, as both slots
    // now hold the same text.
    vexu_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
  }
}

// Crosses exactly one run, so a word and the spaces next to it take two calls. In "foo  bar",
// going left from 8 gives 5, then 3, then 0. A position beyond the end is treated as the end, and
// at either edge the position comes back unchanged.
size_t cli_shell_line_skip_run(VexuString* text, size_t position, CliSkipDirection direction) {
  const size_t length = vexu_string_size(text);
  if (position > length) {
    position = length;
  }
  const char* chars = vexu_string_get_cstr(text);
  if (direction == CliSkipDirectionRight) {
    if (position == length) {
      return position;
    }
    const CliCharClass run = char_class(chars[position]);
    while (position < length && char_class(chars[position]) == run) {
      position++;
    }
    return position;
  }
  if (position == 0) {
    return position;
  }
  // Leftward, the character before the cursor decides the class, since the one at the cursor is
  // not crossed.
  const CliCharClass run = char_class(chars[position - 1]);
  while (position > 0 && char_class(chars[position - 1]) == run) {
    position--;
  }
  return position;
}

bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  // Drops the line being typed even when an earlier line is shown; the history entries themselves
  // stay as they are.
  vexu_string_reset(line->history[0]);
  line->history_position = 0;
  line->line_position = 0;
  printf_("^C");
  cli_shell_line_prompt(line);
  flush();
  return true;
}

bool cli_shell_line_input_eot(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  // Set before the command runs, as in Enter's path the flag is what suppresses the next prompt.
  line->about_to_exit = true;
  printf_("^D");
  flush();
  VexuString* exit_command = vexu_string_alloc_set_str("exit");
  cli_shell_execute_command(line->shell, exit_command);
  vexu_string_free(exit_command);
  flush();
  return true;
}

bool cli_shell_line_input_cr(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);

  VexuString* text = shown(line);
  vexu_string_trim(text, kTrimCharacters);
  if (vexu_string_empty(text)) {
    // Trimming may have shortened the text to nothing while the cursor still stood after the
    // blanks.
    clamp_cursor(line);
    cli_shell_line_prompt(line);
    flush();
    return true;
  }
  // The command runs from its own copy, so it does not depend on the slots, which are rearranged
  // below.
  VexuString* command = vexu_string_alloc_set(text);

  // A line typed again counts as the earlier one recalled.
  if (line->history_position == 0) {
    // Starts at 1 because slot 0 holds the very text being compared and would match itself. A
    // recalled line skips the search, as its place is already known.
    for (size_t i = 1; i < line->history_entries; i++) {
      if (vexu_string_equal(line->history[i], command)) {
        line->history_position = i;
        break;
      }
    }
  }
  // A recalled line leaves its place and comes back at the front.
  if (line->history_position != 0) {
    VexuString* recalled = line->history[line->history_position];
    // Closes the gap before the text goes to slot 0. With slots x, a, b, c and b recalled, this
    // leaves x, a, c; slot 0 then becomes b, and the shift below gives an empty line, b, a, c.
    for (size_t i = line->history_position; i + 1 < line->history_entries; i++) {
      line->history[i] = line->history[i + 1];
    }
    line->history_entries--;
    line->history[line->history_entries] = nullptr;
    vexu_string_move(line->history[0], recalled);
  }
  // With every slot in use the oldest line goes, so that the shift below
  // stays within the slots.
  if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
    // Reached only with all 10 slots in use, which cannot be so after a recall, since that has
    // just freed one. The count drops to 9, so the shift writes no higher than index 9.
    line->history_entries--;
    vexu_string_free(line->history[line->history_entries]);
    line->history[line->history_entries] = nullptr;
  }
  // Runs from the top down so that each pointer is copied before its slot is overwritten.
  for (size_t i = line->history_entries; i > 0; i--) {
    line->history[i] = line->history[i - 1];
  }
  // Until this assignment slots 0 and 1 hold the same pointer; a new string gives each slot its
  // own again, which freeing and editing rely on.
  line->history[0] = vexu_string_alloc();
  line->history_entries++;
  line->history_position = 0;
  line->line_position = 0;

  vexu_trace_mark(VexuTraceShellCommand, 0);
  printf_("\r\n");
  // Sends the line break out before the command starts, however long the command then takes.
  flush();
  cli_shell_execute_command(line->shell, command);
  vexu_string_free(command);

  // Read after the command, because the command may itself have set the flag through
  // cli_shell_line_set_about_to_exit.
  if (!line->about_to_exit) {
    cli_shell_line_prompt(line);
  }
  flush();
  vexu_trace_mark(VexuTraceShellPrompt, 0);
  return true;
}

// Serves both keys: Up goes to older slots, anything else towards slot 0. The typed line stays in
// slot 0 while others are shown, so Down returns to it unless an edit has replaced it.
bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  size_t position = line->history_position;
  if (combo.key == CliKeyUp) {
    if (position + 1 < line->history_entries) {
      position++;
    }
  } else if (position > 0) {
    position--;
  }
  // At either end of the history the position does not change, and the line and cursor are left
  // alone.
  if (position != line->history_position) {
    line->history_position = position;
    VexuString* text = shown(line);
    // The cursor goes to the end of the text, which is where printing it leaves the terminal
    // cursor, so no column sequence is needed.
    line->line_position = vexu_string_size(text);
    printf_("\033[1G");
    print_prompt_text(line);
    printf_("%s\033[0K", vexu_string_get_cstr(text));
    flush();
  }
  return true;
}

bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  clamp_cursor(line);
  if (combo.key == CliKeyLeft) {
    if (line->line_position > 0) {
      line->line_position--;
      printf_("\033[1D");
    }
  } else if (line->line_position < vexu_string_size(shown(line))) {
    line->line_position++;
    printf_("\033[1C");
  }
  flush();
  return true;
}

bool cli_shell_line_input_home(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  line->line_position = 0;
  // The column is absolute, so it does not matter where the cursor was. With the bare prompt ">: "
  // index 0 is column 4.
  printf_("\033[%zuG", column_of(line, line->line_position));
  flush();
  return true;
}

bool cli_shell_line_input_end(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  line->line_position = vexu_string_size(shown(line));
  printf_("\033[%zuG", column_of(line, line->line_position));
  flush();
  return true;
}

bool cli_shell_line_input_bksp(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  prepare_edit(line);
  if (line->line_position == 0) {
    printf_("%c", kBell);
    flush();
    return true;
  }
  VexuString* text = shown(line);
  line->line_position--;
  // The index is lowered first, so it names the character to delete and afterwards the place where
  // the rest of the text begins.
  vexu_string_replace_at(text, line->line_position, 1, "");
  const char* rest = vexu_string_get_cstr(text) + line->line_position;
  const size_t rest_length = vexu_string_size(text) - line->line_position;
  printf_("\033[1D%s\033[0K", rest);
  // Terminals take a count of 0 in this sequence as 1, so at the end of the line it must not be
  // sent at all.
  if (rest_length > 0) {
    printf_("\033[%zuD", rest_length);
  }
  flush();
  return true;
}

bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  clamp_cursor(line);
  // Clears the screen and the scrollback, then goes to the top left corner, where the prompt and
  // the shown line are drawn afresh.
  printf_("\033[2J\033[3J\033[1;1H");
  print_prompt_text(line);
  printf_("%s\033[%zuG", vexu_string_get_cstr(shown(line)), column_of(line, line->line_position));
  flush();
  return true;
}

bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  const CliSkipDirection direction = combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight;
  line->line_position = cli_shell_line_skip_run(shown(line), line->line_position, direction);
  printf_("\033[%zuG", column_of(line, line->line_position));
  flush();
  return true;
}

bool cli_shell_line_input_ctrl_bksp(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellLine* line = line_of(context);
  prepare_edit(line);
  VexuString* text = shown(line);
  const size_t start = cli_shell_line_skip_run(text, line->line_position, CliSkipDirectionLeft);
  // The cursor was clamped in prepare_edit and the run start is never to its right, so the
  // difference cannot wrap. For "foo bar" with the cursor at 7 the start is 4 and three characters
  // go, leaving "foo ". At index 0 nothing is removed.
  vexu_string_replace_at(text, start, line->line_position - start, "");
  line->line_position = start;
  const size_t column = column_of(line, start);
  printf_("\033[%zuG%s\033[0K\033[%zuG", column, vexu_string_get_cstr(text) + start, column);
  flush();
  return true;
}

bool cli_shell_line_input_normal(CliKeyCombo combo, void* context) {
  CliShellLine* line = line_of(context);
  // False reports the key as not handled, before any state has changed or anything was printed.
  if (combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) {
    return false;
  }
  const char c = static_cast<char>(combo.key);
  prepare_edit(line);
  VexuString* text = shown(line);
  if (line->line_position == vexu_string_size(text)) {
    vexu_string_push_back(text, c);
    printf_("%c", c);
  } else {
    const char inserted[2] = {c, '\0'};
    vexu_string_replace_at(text, line->line_position, 0, inserted);
    // Insert mode is on for this one character, so the terminal moves the rest of the line to the
    // right by itself. It is switched off again at once, because the redraws elsewhere rely on
    // overwriting.
    printf_("\033[4h%c\033[4l", c);
  }
  line->line_position++;
  flush();
  return true;
}

namespace {

// stack: @shell-key-combo += cli_shell_line_input_*
constexpr CliShellKeyComboRecord kLineKeyComboRecords[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_input_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_input_eot},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_input_cr},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_input_up_down},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_input_left_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_input_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_input_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_input_bksp},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_input_ctrl_l},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_input_ctrl_left_right},
    {{CliModKeyNo, CliKeyETB}, cli_shell_line_input_ctrl_bksp},
};

}  // namespace

// The record count comes from the table's size, so a new key needs only a new record. Handlers
// shared by two records, such as those for the arrows, tell the keys apart by combo.key.
const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_input_normal,
    sizeof(kLineKeyComboRecords) / sizeof(kLineKeyComboRecords[0]),
    kLineKeyComboRecords,
};
