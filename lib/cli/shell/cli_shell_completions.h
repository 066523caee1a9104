// Tab completion of command names in the shell.
//
// The first key-handling component of the shell: while its grid of
// candidates is shown it takes Enter, the arrow keys, Tab and Esc; otherwise
// only Tab. Candidates are the names in both of the shell's registries that
// begin with the command word typed so far (up to the cursor). They are shown
// below the input line in three columns of 30 characters, the selected one in
// reverse video; a single candidate is inserted at once. Any other key closes
// the grid and goes on to the line editor.
#pragma once

#include "cli/shell/cli_shell.h"
#include "cli/shell/cli_shell_line.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct CliShellCompletions CliShellCompletions;

typedef enum : uint8_t {
  CliShellCompletionSegmentTypeCommand = 0,
  CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of the line that a candidate replaces.
typedef struct {
  CliShellCompletionSegmentType type;
  size_t start;
  size_t length;
} CliShellCompletionSegment;

typedef enum : uint8_t {
  CliShellCompletionsActionOpen = 0,
  CliShellCompletionsActionClose = 1,
  CliShellCompletionsActionUp = 2,
  CliShellCompletionsActionDown = 3,
  CliShellCompletionsActionLeft = 4,
  CliShellCompletionsActionRight = 5,
  CliShellCompletionsActionSelect = 6,
  CliShellCompletionsActionSelectNoClose = 7,
  CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

// `registries`: the shell's two (given, then built-in), read at every fill.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

// Performs one action. Open while shown and Close while not shown crash
// ("vexu_check failed").
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);
// Redraws the grid if it is shown (after a notification).
void cli_shell_completions_full_rerender(CliShellCompletions* completions);
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
void cli_shell_completions_fill_variants(CliShellCompletions* completions);
// Rows of column `x` of the grid.
size_t cli_shell_completions_rows_at_column(CliShellCompletions* completions, size_t x);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

VEXU_EXTERN_C_END
