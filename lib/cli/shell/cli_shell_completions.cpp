// Tab completion of command names: the candidates and their grid.
#include "cli/shell/cli_shell_completions.h"

#include <new>
#include <string_view>
#include <vector>

#include "print/print.h"
#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

using Variants = std::vector<CliCommandName, VexuHeapAllocator<CliCommandName>>;

// The cells are printed with a literal "%-30s", so kColumnWidth must stay equal to that 30, or
// navigate would repaint cells in the wrong place.
constexpr size_t kColumns = 3;
constexpr size_t kColumnWidth = 30;

}  // namespace

// Vertical cursor moves here are relative, so each drawing routine expects the terminal's cursor
// on the input line when it starts and brings it back there before it returns.
struct CliShellCompletions {
  CliRegistry** registries;  // CliShellRegistryIdMAX of them: given, then built-in
  CliShell* shell;
  CliShellLine* line;
  Variants variants;  // the current candidates
  size_t selected;    // index of the highlighted candidate
  // Set by full_rerender and cleared by close. While it is false, Enter, Esc and the arrows are
  // declined and pass on to the line editor.
  bool is_displaying;
};

namespace {

CliShellCompletions* completions_of(void* context) {
  vexu_assert(context != NULL);
  return static_cast<CliShellCompletions*>(context);
}

void flush() { vexu_thread_stdout_flush(); }

size_t prompt_length(CliShellCompletions* completions) { return cli_shell_line_prompt_length(completions->line); }

// Terminal column of the editor's cursor.
size_t cursor_column(CliShellCompletions* completions) {
  // Terminal columns count from 1: with a prompt of 3 characters and the editor at position 2, the
  // cursor belongs in column 6.
  return prompt_length(completions) + cli_shell_line_get_line_position(completions->line) + 1;
}

// Terminal column just after the end of the shown text.
size_t end_column(CliShellCompletions* completions) {
  return prompt_length(completions) + vexu_string_size(cli_shell_line_get_selected(completions->line)) + 1;
}

// Index 4 lies in grid column 1, so its cell starts at terminal column 1 * 30 + 1 = 31.
size_t cell_column(size_t index) { return (index % kColumns) * kColumnWidth + 1; }

// Draws the whole grid below the input line from the candidates already collected; it neither
// refills the list nor changes the selection.
void full_rerender(CliShellCompletions* completions) {
  const Variants& variants = completions->variants;
  printf_("\n\r");
  for (size_t i = 0; i < variants.size(); i++) {
    if (i == completions->selected) {
      printf_("\033[7m%-30s\033[0m", variants[i].c_str());
    } else {
      printf_("%-30s", variants[i].c_str());
    }
    if ((i + 1) % kColumns == 0) {
      printf_("\r\n");
    }
  }
  if (variants.empty()) {
    printf_("\033[31mno completions\033[0m");
  }
  // The cursor has gone down one line for the leading "\n" and one for each full row, hence size /
  // 3 + 1 lines back up. With 7 candidates that is 3; with 6 it is also 3, because the last full
  // row ends with a line break too; with none it is 1.
  printf_("\033[0J\033[%zuA\033[%zuG", variants.size() / kColumns + 1, cursor_column(completions));
  completions->is_displaying = true;
}

// Clears from the end of the input text to the end of the screen, which takes the grid below with
// it. Calling it with no grid shown fails the check, so callers test is_displaying first.
void close(CliShellCompletions* completions) {
  vexu_check(completions->is_displaying);
  printf_("\033[%zuG\033[0J\033[%zuG", end_column(completions), cursor_column(completions));
  completions->is_displaying = false;
}

void select_no_close(CliShellCompletions* completions) {
  // Enter on "no completions" ends up here: the text stays as it is and the caller merely closes
  // the grid.
  if (completions->variants.empty()) {
    return;
  }
  const CliCommandName& candidate = completions->variants[completions->selected];
  // The segment has to be taken before the text is replaced, since it is computed from the current
  // text and cursor position.
  const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
  VexuString* text = cli_shell_line_get_selected(completions->line);
  vexu_string_replace_at(text, segment.start, segment.length, candidate.c_str());
  printf_("\033[%zuG%s\033[0K", prompt_length(completions) + 1, vexu_string_get_cstr(text));

  const size_t position = cli_shell_line_get_line_position(completions->line);
  // The cursor keeps its place relative to the end of the replaced part. For "hexx" with the
  // cursor at 2 and the candidate "help", the segment is 2 long, the text becomes "helpxx" and the
  // cursor moves to 2 + 4 - 2 = 4. Adding first keeps the unsigned subtraction from wrapping.
  const size_t moved = position + candidate.size() >= segment.length ? position + candidate.size() - segment.length : 0;
  cli_shell_line_set_line_position(completions->line, moved);
  // The text was printed whole: bring the terminal's cursor back to the
  // editor's when the completed word was not at the end.
  if (moved != vexu_string_size(text)) {
    printf_("\033[%zuG", cursor_column(completions));
  }
}

// The index the navigation key leads to from `selected` among `count`
// candidates, before wrapping.
long navigate_target(CliShellCompletions* completions, CliShellCompletionsAction action) {
  const size_t count = completions->variants.size();
  const long selected = static_cast<long>(completions->selected);
  switch (action) {
    // Left from index 0 gives -1 and Right from the last index gives count; navigate wraps both.
    // The signed type is needed for the -1.
    case CliShellCompletionsActionLeft: return selected - 1;
    case CliShellCompletionsActionRight: return selected + 1;
    default: break;
  }
  // With fewer than 3 candidates some grid columns are empty. Counting just the filled ones keeps
  // rows_at_column at 1 or more, so the "- 1" below can't wrap.
  const size_t columns = count < kColumns ? count : kColumns;
  size_t row = completions->selected / kColumns;
  size_t column = completions->selected % kColumns;
  if (action == CliShellCompletionsActionUp) {
    if (row > 0) {
      row--;
    } else {
      // Up from the top row goes to the bottom of the column to the left. With 7 candidates, Up
      // from index 0 picks column 2, which has 2 rows, and so index 2 + 3 * 1 = 5.
      column = column == 0 ? columns - 1 : column - 1;
      row = cli_shell_completions_rows_at_column(completions, column) - 1;
    }
  } else {
    if (row + 1 < cli_shell_completions_rows_at_column(completions, column)) {
      row++;
    } else {
      // Down from the bottom of a column goes to the top of the next one: with 7 candidates, index
      // 6 leads to index 1, and index 5 leads back to 0.
      column = column == columns - 1 ? 0 : column + 1;
      row = 0;
    }
  }
  return static_cast<long>(column + kColumns * row);
}

void navigate(CliShellCompletions* completions, CliShellCompletionsAction action) {
  const size_t count = completions->variants.size();
  // An empty list has no cell to move to, and navigate_target needs at least one candidate.
  if (count == 0) {
    return;
  }
  long target = navigate_target(completions, action);
  if (target > static_cast<long>(count) - 1) {
    target = 0;
  } else if (target < 0) {
    target = static_cast<long>(count) - 1;
  }
  const size_t old_index = completions->selected;
  const size_t new_index = static_cast<size_t>(target);
  // Just the old and the new cell are repainted, not the whole grid. A single candidate leads back
  // to itself and nothing is drawn.
  if (new_index != old_index) {
    // From the input line to the grid's first row, then to each cell.
    printf_("\n\r");
    // Row 0 needs no move, and the sequence must be left out there, because terminals treat a
    // count of 0 as 1.
    if (old_index >= kColumns) {
      printf_("\033[%zuB", old_index / kColumns);
    }
    printf_("\033[%zuG%-30s", cell_column(old_index), completions->variants[old_index].c_str());
    if (old_index >= kColumns) {
      printf_("\033[%zuA", old_index / kColumns);
    }
    printf_("\033[1G");
    if (new_index >= kColumns) {
      printf_("\033[%zuB", new_index / kColumns);
    }
    printf_("\033[%zuG\033[7m%-30s\033[0m", cell_column(new_index), completions->variants[new_index].c_str());
    // One line more than the row number, for the line break between the input line and the grid:
    // index 7 is in row 2, so the cursor goes up 3.
    printf_("\033[%zuA\033[%zuG", new_index / kColumns + 1, end_column(completions));
    completions->selected = new_index;
  }
  flush();
}

bool key_combo_cr(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellCompletions* completions = completions_of(context);
  // Read before rendering, because Select closes the grid and clears the flag. Returning true
  // keeps this Enter from the line editor, so it accepts the candidate without running the
  // command.
  const bool shown = completions->is_displaying;
  if (shown) {
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
  }
  return shown;
}

bool key_combo_up_down(CliKeyCombo combo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  const bool shown = completions->is_displaying;
  if (shown) {
    cli_shell_completions_render(completions,
                                 combo.key == CliKeyUp ? CliShellCompletionsActionUp : CliShellCompletionsActionDown);
  }
  return shown;
}

bool key_combo_left_right(CliKeyCombo combo, void* context) {
  CliShellCompletions* completions = completions_of(context);
  const bool shown = completions->is_displaying;
  if (shown) {
    cli_shell_completions_render(
        completions, combo.key == CliKeyLeft ? CliShellCompletionsActionLeft : CliShellCompletionsActionRight);
  }
  return shown;
}

bool key_combo_tab(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellCompletions* completions = completions_of(context);
  if (completions->is_displaying) {
    // Repeated Tab steps through the candidates and wraps from the last to the first.
    cli_shell_completions_render(completions, CliShellCompletionsActionRight);
  } else {
    // An earlier line shown from the history is completed as a copy, so that
    // the candidates and the insertion work on the same text.
    cli_shell_line_ensure_not_overwriting_history(completions->line);
    cli_shell_completions_render(completions, CliShellCompletionsActionOpen);
  }
  return true;
}

bool key_combo_esc(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellCompletions* completions = completions_of(context);
  const bool shown = completions->is_displaying;
  if (shown) {
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
  }
  return shown;
}

// Fallback for keys that no row has taken. Returning false lets the same key reach the line editor
// after the grid is gone, so typing on closes the list and still enters the character.
bool hide_if_open_and_continue_handling(CliKeyCombo combo, void* context) {
  (void)combo;
  CliShellCompletions* completions = completions_of(context);
  if (completions->is_displaying) {
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
  }
  return false;
}

// stack: @shell-key-combo += key_combo_cr, key_combo_up_down, key_combo_left_right, key_combo_tab, key_combo_esc
// stack: @shell-key-combo += hide_if_open_and_continue_handling
constexpr CliShellKeyComboRecord kCompletionsKeyComboRecords[] = {
    {{CliModKeyNo, CliKeyCR}, key_combo_cr},
    {{CliModKeyNo, CliKeyUp}, key_combo_up_down},
    {{CliModKeyNo, CliKeyDown}, key_combo_up_down},
    {{CliModKeyNo, CliKeyLeft}, key_combo_left_right},
    {{CliModKeyNo, CliKeyRight}, key_combo_left_right},
    {{CliModKeyNo, CliKeyTab}, key_combo_tab},
    {{CliModKeyNo, CliKeyEsc}, key_combo_esc},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    hide_if_open_and_continue_handling,
    sizeof(kCompletionsKeyComboRecords) / sizeof(kCompletionsKeyComboRecords[0]),
    kCompletionsKeyComboRecords,
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell, CliShellLine* line) {
  vexu_check(registries != NULL);
  vexu_check(shell != NULL);
  vexu_check(line != NULL);
  // Raw heap memory needs the placement new to construct the vector; the empty braces also start
  // the object with nothing selected or displayed.
  auto* completions = new (pvPortMalloc(sizeof(CliShellCompletions))) CliShellCompletions{};
  // The array is kept by pointer and read at each completion, so it must outlive this object.
  completions->registries = registries;
  completions->shell = shell;
  completions->line = line;
  return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
  vexu_check(completions != NULL);
  // The destructor is called by hand to release the vector's storage before the object's own
  // memory goes back to the heap.
  completions->~CliShellCompletions();
  vPortFree(completions);
}

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
  vexu_check(completions != NULL);
  VexuString* editing = cli_shell_line_get_editing(completions->line);
  size_t length = cli_shell_line_get_line_position(completions->line);
  // Keeps the view below within the text, whatever position the editor reports.
  if (length > vexu_string_size(editing)) {
    length = vexu_string_size(editing);
  }
  const std::string_view text(vexu_string_get_cstr(editing), length);

  // Only the spaces in front of the command word are skipped: any space after
  // it means the cursor is in the arguments.
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') {
    start++;
  }
  // Text after the cursor plays no part: "he x" is a command with the cursor at 2 and arguments
  // with it at 4.
  if (text.find(' ', start) != std::string_view::npos) {
    return CliShellCompletionSegment{CliShellCompletionSegmentTypeArguments, 0, 0};
  }
  // For "  he" with the cursor at 4 this gives start 2 and length 2. With nothing but spaces the
  // length is 0, an empty prefix that matches every command.
  return CliShellCompletionSegment{CliShellCompletionSegmentTypeCommand, start, text.size() - start};
}

void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
  vexu_check(completions != NULL);
  completions->variants.clear();
  const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
  if (segment.type != CliShellCompletionSegmentTypeCommand) {
    return;
  }
  VexuString* editing = cli_shell_line_get_editing(completions->line);
  const std::string_view prefix(vexu_string_get_cstr(editing) + segment.start, segment.length);
  // Registries are read in the order in which execution searches them. A name present in both is
  // listed twice.
  for (size_t id = 0; id < CliShellRegistryIdMAX; id++) {
    CliRegistry* registry = completions->registries[id];
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
      // substr stops at the end of a name shorter than the prefix, so such a name simply compares
      // unequal.
      if (std::string_view(entry.first).substr(0, prefix.size()) == prefix) {
        completions->variants.push_back(entry.first);
      }
    }
    cli_registry_unlock(registry);
  }
}

size_t cli_shell_completions_rows_at_column(CliShellCompletions* completions, size_t x) {
  vexu_check(completions != NULL);
  const size_t count = completions->variants.size();
  // Full rows count for each column, and a partial last row for its first count % 3 columns: 7
  // candidates give 3, 2 and 2 rows.
  return count / kColumns + (count % kColumns > x ? 1 : 0);
}

void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
  vexu_check(completions != NULL);
  switch (action) {
    case CliShellCompletionsActionOpen:
      vexu_check(!completions->is_displaying);
      cli_shell_completions_fill_variants(completions);
      completions->selected = 0;
      // A sole match is inserted at once and no grid opens, so is_displaying stays false. No match
      // at all still opens the grid, to show the message.
      if (completions->variants.size() == 1) {
        select_no_close(completions);
      } else {
        full_rerender(completions);
      }
      flush();
      break;
    case CliShellCompletionsActionClose:
      close(completions);
      flush();
      break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight: navigate(completions, action); break;
    case CliShellCompletionsActionSelect:
      // Inserting comes first: close measures the end of the text, which must already be the
      // completed one.
      select_no_close(completions);
      close(completions);
      flush();
      break;
    case CliShellCompletionsActionSelectNoClose:
      select_no_close(completions);
      flush();
      break;
    case CliShellCompletionsActionFullRerender:
      full_rerender(completions);
      flush();
      break;
    default: vexu_crash(NULL);
  }
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
  vexu_check(completions != NULL);
  if (completions->is_displaying) {
    cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
  }
}
