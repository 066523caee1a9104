// The shell's line editor and history.
//
// Keeps the line being typed (slot 0) and up to 9 earlier command lines (slots
// 1 to 9, most recent first). The cursor moves by character, by run of
// characters of one class (word, spaces, other) and to either end; text is
// inserted and deleted at the cursor; Up and Down show earlier lines. Editing
// an earlier line edits a copy in slot 0, so the history is never changed in
// place, and a line already in the history moves to the front instead of
// being stored twice. All output goes to the shell thread's stdout as text and
// ANSI control sequences, flushed by every handler.
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct CliShellLine CliShellLine;

typedef enum : uint8_t {
  CliCharClassWord = 0,   // A-Z, a-z, 0-9, '_'
  CliCharClassSpace = 1,  // the space character only
  CliCharClassOther = 2,
} CliCharClass;

typedef enum : uint8_t {
  CliSkipDirectionLeft = 0,
  CliSkipDirectionRight = 1,
} CliSkipDirection;

// Slots of the history, the line being typed included.
constexpr unsigned CLI_SHELL_LINE_HISTORY_SIZE = 10u;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

// The text shown (and edited), and the line being typed (slot 0).
VexuString* cli_shell_line_get_selected(CliShellLine* line);
VexuString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);

// "<prompt>>: " (">: " without a prompt) into `buf`, at most `length` - 2
// characters.
void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// "\r\n" and the prompt.
void cli_shell_line_prompt(CliShellLine* line);
// Redraws the input line and puts the terminal cursor at the cursor index.
void cli_shell_line_full_rerender(CliShellLine* line);
// No prompt after the command line being run.
void cli_shell_line_set_about_to_exit(CliShellLine* line);
// When an earlier line is shown, copies it into slot 0 and shows slot 0.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
// The position reached by crossing one run of characters of one class.
size_t cli_shell_line_skip_run(VexuString* text, size_t position, CliSkipDirection direction);

// The key actions (context = the line).
bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* context);
bool cli_shell_line_input_eot(CliKeyCombo combo, void* context);
bool cli_shell_line_input_cr(CliKeyCombo combo, void* context);
bool cli_shell_line_input_up_down(CliKeyCombo combo, void* context);
bool cli_shell_line_input_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_home(CliKeyCombo combo, void* context);
bool cli_shell_line_input_end(CliKeyCombo combo, void* context);
bool cli_shell_line_input_bksp(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* context);
bool cli_shell_line_input_ctrl_bksp(CliKeyCombo combo, void* context);
// The fallback: printable characters (0x20 to 0x7E without modifiers).
bool cli_shell_line_input_normal(CliKeyCombo combo, void* context);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

VEXU_EXTERN_C_END
