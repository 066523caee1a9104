// The shell: its thread, key dispatch, command execution, built-ins and
// notifications.
#include "cli/shell/cli_shell.h"

#include <string.h>

#include "cli/cli_api_lock.h"
#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_line.h"
#include "containers/pipe.h"
#include "print/print.h"
#include "vexu/core/check.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

constexpr const char* kLogTag = "CliShell";
constexpr const char* kThreadName = "CliShell";
constexpr uint32_t kThreadStackSize = 4096;
// Notifications the API queue holds; one slot more is kept for the running
// command's word of its end, which therefore always fits.
constexpr uint32_t kApiQueueLength = 4;
// A lone ESC is told apart from the start of a sequence by this silence.
constexpr uint32_t kAnsiTimeoutMs = 10;
// How often a notification's sender looks whether the shell is still there.
constexpr uint32_t kNotificationCheckPeriodMs = 100;
constexpr size_t kHelpColumns = 3;
constexpr const char* kDocumentationUrl = CLI_DOCUMENTATION_URL;

typedef enum : uint8_t {
  CliShellApiRequestTypeNotification = 0,
  // A command thread has done its work (it ends on its own from there).
  CliShellApiRequestTypeCommandDone = 1,
} CliShellApiRequestType;

typedef struct {
  CliShellApiRequestType type;
  VexuApiLock api_lock;  // set when the request is done; the caller waits on it (a notification)
  union {
    VexuString* notification;
    uintptr_t command_number;  // CommandDone: the command's number
  };
} CliShellApiRequest;

// What a command thread is handed.
typedef struct {
  CliRegistryCommand* command;
  PipeSide* pipe;
  VexuString* args;
  VexuMessageQueue* done_queue;  // where the command says it is done
  uintptr_t number;
} CliCommandThreadData;

// The key tables of the components, in component order.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentMAX] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

}  // namespace

struct CliShell {
  CliShellMotd motd;
  void* callback_context;
  bool free_pipe_on_exit;
  CliRegistry* registries[CliShellRegistryIdMAX];
  const CliCommandExternalConfig* ext_config;
  VexuThread* thread;
  const char* prompt;
  VexuMessageQueue* api_queue;
  VexuEventLoop* event_loop;
  CliAnsiParser* ansi_parser;
  VexuEventLoopTimer* ansi_parsing_timer;
  void* components[CliShellComponentMAX];
  PipeSide* pipe;
  uintptr_t commands_run;
  // Notifications in the API queue (under a critical section): at most
  // kApiQueueLength, so that the slot kept for a command's end stays free.
  uint32_t notifications_queued;
  // A command thread that was done but not yet ended when the shell went on:
  // freed before the next one starts or when the shell ends.
  VexuThread* done_command;
};

namespace {

CliShell* shell_of(void* context) {
  vexu_assert(context != NULL);
  return static_cast<CliShell*>(context);
}

CliShellLine* line_of(CliShell* shell) { return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]); }

CliShellCompletions* completions_of(CliShell* shell) {
  return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

void check_stopped(CliShell* shell) {
  vexu_check(shell != NULL);
  vexu_check(vexu_thread_get_state(shell->thread) == VexuThreadStateStopped);
}

// ---- keys ----

void process_parser_result(CliShell* shell, CliAnsiParserResult result) {
  if (!result.is_done || result.result.key == CliKeyUnrecognized) {
    return;
  }
  const CliKeyCombo combo = result.result;
  for (size_t component = 0; component < CliShellComponentMAX; component++) {
    const CliShellKeyComboSet* set = component_key_combo_sets[component];
    void* instance = shell->components[component];
    for (size_t row = 0; row < set->count; row++) {
      const CliShellKeyComboRecord& record = set->records[row];
      // stack: calls @shell-key-combo
      if (record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
          record.action(combo, instance)) {
        return;
      }
    }
    // stack: calls @shell-key-combo
    if (set->fallback != nullptr && set->fallback(combo, instance)) {
      return;
    }
  }
}

void ansi_timer_callback(void* context) {
  CliShell* shell = shell_of(context);
  // Bytes still waiting in the pipe mean there was no silence after all (the
  // loop was late, not the sender): they are read first and restart the timer.
  if (pipe_bytes_available(shell->pipe) > 0) return;
  process_parser_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Level-triggered: called once per loop pass while bytes are waiting.
void pipe_data_arrived(PipeSide* side, void* context) {
  (void)side;
  CliShell* shell = shell_of(context);
  vexu_event_loop_timer_start(shell->ansi_parsing_timer, vexu_ms_to_ticks(kAnsiTimeoutMs));
  char c = 0;
  const size_t read = vexu_thread_stdin_read(&c, 1, VexuWaitForever);
  vexu_assert(read == 1);
  process_parser_result(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
  vexu_thread_stdout_flush();
}

// The other end is gone: the shell ends once every typed byte is consumed.
void pipe_broken(PipeSide* side, void* context) {
  CliShell* shell = shell_of(context);
  if (pipe_bytes_available(side) > 0) {
    return;
  }
  vexu_event_loop_stop(shell->event_loop);
}

// ---- the pipe ----

void install_pipe(CliShell* shell) {
  pipe_install_as_stdio(shell->pipe);
  // stack: @event-loop[CliShell] += pipe_receiving_buffer_callback, pipe_semaphore_callback
  pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
  pipe_set_callback_context(shell->pipe, shell);
  // stack: @pipe-data[CliShell] += pipe_data_arrived
  pipe_set_data_arrived_callback(shell->pipe, pipe_data_arrived, static_cast<VexuEventLoopEvent>(0));
  // stack: @pipe-broken[CliShell] += pipe_broken
  pipe_set_broken_callback(shell->pipe, pipe_broken, static_cast<VexuEventLoopEvent>(0));
}

void detach_pipe(CliShell* shell) {
  pipe_detach_from_event_loop(shell->pipe);
  vexu_thread_set_stdout_callback(nullptr, nullptr);
  vexu_thread_set_stdin_callback(nullptr, nullptr);
}

// ---- notifications ----

// `redraw`: the input line is on screen below the notification (not while a
// command runs, whose output is there instead).
void print_notification(CliShell* shell, VexuString* notification, bool redraw) {
  const char* tag = shell->prompt != nullptr ? shell->prompt : "notification";
  const char* text = vexu_string_get_cstr(notification);
  const size_t size = vexu_string_size(notification);
  printf_("\033[1G");
  size_t start = 0;
  for (;;) {
    const size_t end = vexu_string_search_str(notification, "\r\n", start);
    const size_t segment_end = end == SIZE_MAX ? size : end;
    printf_("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", tag, static_cast<int>(segment_end - start), text + start);
    if (end == SIZE_MAX) {
      break;
    }
    start = end + 2;
    // A final line end closes the last line; it does not open an empty one.
    if (start == size) {
      break;
    }
  }
  if (redraw) {
    cli_shell_line_full_rerender(line_of(shell));
    cli_shell_completions_full_rerender(completions_of(shell));
  }
  vexu_thread_stdout_flush();
}

// Takes the next request off the API queue, waiting at most `timeout`.
bool take_request(CliShell* shell, CliShellApiRequest* request, uint32_t timeout) {
  if (vexu_message_queue_get(shell->api_queue, request, timeout) != VexuStatusOk) return false;
  if (request->type == CliShellApiRequestTypeNotification) {
    VexuCriticalSection section;
    shell->notifications_queued--;
  }
  return true;
}

void api_queue_callback(VexuEventLoopObject* object, void* context) {
  (void)object;
  CliShell* shell = shell_of(context);
  CliShellApiRequest request;
  // The request may already have been served while a command ran.
  if (!take_request(shell, &request, 0)) return;
  vexu_assert(request.type == CliShellApiRequestTypeNotification);
  print_notification(shell, request.notification, true);
  api_lock_unlock(request.api_lock);
}

// Waits for a command thread to end while still printing notifications: the
// command may itself wait for a thread that waits for its notification, and
// neither would ever go on. The command owns the pipe meanwhile; the
// notification's lines go between its output (the pipe takes one writer at a
// time).
// The command says when it is done, so the shell goes on at once; its thread
// then ends by itself, and is freed later (reap_done_command). Its word always
// finds room in the queue, and it is the only one there.
void join_command(CliShell* shell, uintptr_t number) {
  for (;;) {
    CliShellApiRequest request;
    vexu_check(take_request(shell, &request, VexuWaitForever));
    if (request.type == CliShellApiRequestTypeCommandDone) {
      vexu_assert(request.command_number == number);
      return;
    }
    // stack: @stdout += pipe_stdout_cb
    vexu_thread_set_stdout_callback(pipe_stdout_cb, shell->pipe);
    print_notification(shell, request.notification, false);
    vexu_thread_set_stdout_callback(nullptr, nullptr);
    api_lock_unlock(request.api_lock);
  }
}

// Frees the last command's thread once it has ended.
void reap_done_command(CliShell* shell) {
  if (shell->done_command == nullptr) {
    return;
  }
  vexu_thread_join(shell->done_command);
  vexu_thread_free(shell->done_command);
  shell->done_command = nullptr;
}

// ---- built-in commands ----

void builtin_help(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  CliShell* shell = shell_of(context);
  printf_("Available commands:\r\n\033[32m");
  size_t count = 0;
  for (CliRegistry* registry : shell->registries) {
    cli_registry_lock(registry);
    for (const auto& entry : *cli_registry_get_commands(registry)) {
      printf_("%-30s", entry.first.c_str());
      if (++count % kHelpColumns == 0) {
        printf_("\r\n");
      }
    }
    cli_registry_unlock(registry);
  }
  if (shell->ext_config != nullptr) {
    printf_("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
  }
  printf_("\033[0m\r\nFind out more: %s", kDocumentationUrl);
}

void builtin_exit(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  CliShell* shell = shell_of(context);
  cli_shell_line_set_about_to_exit(line_of(shell));
  vexu_event_loop_stop(shell->event_loop);
}

// ---- the threads ----

int32_t cli_command_thread(void* context) {
  auto* data = static_cast<CliCommandThreadData*>(context);
  vexu_assert(data != NULL);
  if (!(data->command->flags & CliCommandFlagDontAttachStdio)) {
    pipe_install_as_stdio(data->pipe);
  }
  // stack: calls @thread
  data->command->execute_callback(data->pipe, data->args, data->command->context);
  vexu_thread_stdout_flush();
  // The last use of `data`, which the shell drops once it knows. The queue
  // keeps a slot for it beside the notifications.
  CliShellApiRequest done = {};
  done.type = CliShellApiRequestTypeCommandDone;
  done.command_number = data->number;
  vexu_check(vexu_message_queue_put(data->done_queue, &done, 0) == VexuStatusOk);
  return 0;
}

void cli_shell_init(CliShell* shell) {
  CliRegistry* builtins = cli_registry_alloc();
  // stack: @shell-thread-command += builtin_help, builtin_exit
  const auto flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
  cli_registry_add_command(builtins, "help", flags, builtin_help, shell);
  cli_registry_add_command(builtins, "?", flags, builtin_help, shell);
  cli_registry_add_command(builtins, "exit", flags, builtin_exit, shell);
  shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

  CliShellLine* line = cli_shell_line_alloc(shell);
  shell->components[CliShellComponentLine] = line;
  shell->components[CliShellComponentCompletions] = cli_shell_completions_alloc(shell->registries, shell, line);

  shell->ansi_parser = cli_ansi_parser_alloc();
  shell->event_loop = vexu_event_loop_alloc();
  shell->ansi_parsing_timer =
      // stack: @event-loop-timer[CliShell] += ansi_timer_callback
      vexu_event_loop_timer_alloc(shell->event_loop, ansi_timer_callback, VexuEventLoopTimerTypeOnce, shell);
  // stack: @event-loop[CliShell] += api_queue_callback
  vexu_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, VexuEventLoopEventIn, api_queue_callback,
                                          shell);
  install_pipe(shell);
}

void cli_shell_deinit(CliShell* shell) {
  vexu_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
  // Notifications still waiting are not printed, but their senders must not
  // wait for ever.
  CliShellApiRequest request;
  while (take_request(shell, &request, 0)) {
    vexu_assert(request.type == CliShellApiRequestTypeNotification);
    api_lock_unlock(request.api_lock);
  }
  reap_done_command(shell);

  cli_shell_completions_free(completions_of(shell));
  cli_shell_line_free(line_of(shell));
  shell->components[CliShellComponentCompletions] = nullptr;
  shell->components[CliShellComponentLine] = nullptr;
  detach_pipe(shell);

  vexu_event_loop_timer_free(shell->ansi_parsing_timer);
  shell->ansi_parsing_timer = nullptr;
  vexu_event_loop_free(shell->event_loop);
  shell->event_loop = nullptr;
  cli_ansi_parser_free(shell->ansi_parser);
  shell->ansi_parser = nullptr;
  cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
  shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

int32_t cli_shell_thread(void* context) {
  CliShell* shell = shell_of(context);
  if (pipe_state(shell->pipe) == PipeStateBroken) {
    // Nobody is left to type: nothing is set up. A pipe end handed over
    // is still released.
    if (shell->free_pipe_on_exit) {
      pipe_free(shell->pipe);
    }
    return 0;
  }
  cli_shell_init(shell);
  VEXU_LOG_D(kLogTag, "Started");
  // stack: calls @shell-motd
  shell->motd(shell->callback_context);
  cli_shell_line_prompt(line_of(shell));
  vexu_thread_stdout_flush();

  vexu_event_loop_run(shell->event_loop);

  VEXU_LOG_D(kLogTag, "Stopped");
  cli_shell_deinit(shell);
  if (shell->free_pipe_on_exit) {
    pipe_free(shell->pipe);
  }
  return 0;
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
  vexu_check(motd != NULL);
  vexu_check(pipe != NULL);
  vexu_check(registry != NULL);
  auto* shell = static_cast<CliShell*>(pvPortMalloc(sizeof(CliShell)));
  memset(shell, 0, sizeof(CliShell));
  shell->motd = motd;
  shell->callback_context = context;
  shell->pipe = pipe;
  shell->registries[CliShellRegistryIdGlobal] = registry;
  shell->ext_config = ext_config;
  shell->api_queue = vexu_message_queue_alloc(kApiQueueLength + 1, sizeof(CliShellApiRequest));
  // stack: thread "CliShell" size kThreadStackSize runs cli_shell_thread
  shell->thread = vexu_thread_alloc_ex(kThreadName, kThreadStackSize, cli_shell_thread, shell);
  return shell;
}

void cli_shell_free(CliShell* shell) {
  vexu_check(shell != NULL);
  vexu_message_queue_free(shell->api_queue);
  vexu_thread_free(shell->thread);
  vPortFree(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
  check_stopped(shell);
  // The line editor's column arithmetic and its prompt buffers rely on this.
  vexu_check(prompt == NULL || strlen(prompt) + strlen(">: ") <= CLI_SHELL_PROMPT_MAX_LENGTH);
  shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
  check_stopped(shell);
  shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
  vexu_check(shell != NULL);
  vexu_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
  vexu_check(shell != NULL);
  vexu_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, VexuString* string) {
  vexu_check(shell != NULL);
  vexu_check(string != NULL);
  // The shell thread would wait for itself.
  vexu_check(vexu_thread_get_current() != shell->thread);
  VexuThreadState state = vexu_thread_get_state(shell->thread);
  if (state != VexuThreadStateRunning && state != VexuThreadStateStarting) {
    return;
  }
  // More than kApiQueueLength notifications waiting is the callers' fault.
  bool room = false;
  {
    VexuCriticalSection section;
    room = shell->notifications_queued < kApiQueueLength;
    if (room) shell->notifications_queued++;
  }
  vexu_check(room);
  CliShellApiRequest request = {CliShellApiRequestTypeNotification, api_lock_alloc_locked(), string};
  vexu_check(vexu_message_queue_put(shell->api_queue, &request, 0) == VexuStatusOk);
  // A shell that ends meanwhile releases what it finds queued; a request
  // posted after that is given up once its thread has ended.
  while (!api_lock_wait_unlock(request.api_lock, vexu_ms_to_ticks(kNotificationCheckPeriodMs))) {
    state = vexu_thread_get_state(shell->thread);
    if (state == VexuThreadStateStopping || state == VexuThreadStateStopped) {
      break;
    }
  }
  api_lock_free(request.api_lock);
}

const char* cli_shell_get_prompt(CliShell* shell) {
  vexu_check(shell != NULL);
  return shell->prompt;
}

void cli_shell_execute_command(CliShell* shell, VexuString* command) {
  vexu_check(shell != NULL);
  vexu_check(command != NULL);

  VexuString* name = vexu_string_alloc_set(command);
  VexuString* args = vexu_string_alloc();
  const size_t space = vexu_string_search_char(command, ' ', 0);
  if (space != SIZE_MAX) {
    vexu_string_left(name, space);
    vexu_string_set(args, command);
    vexu_string_right(args, space + 1);
  }

  CliRegistryCommand entry = {};
  bool found = false;
  for (CliRegistry* registry : shell->registries) {
    if (cli_registry_get_command(registry, name, &entry)) {
      found = true;
      break;
    }
  }

  if (!found) {
    printf_("\033[31mcould not find command `%s`, try `help`\033[0m", vexu_string_get_cstr(name));
  } else if (entry.run_semaphore != nullptr && vexu_semaphore_acquire(entry.run_semaphore, 0) != VexuStatusOk) {
    printf_("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\033[0m",
            vexu_string_get_cstr(name));
  } else {
    if (entry.flags & CliCommandFlagUseShellThread) {
      // stack: calls @shell-thread-command
      entry.execute_callback(shell->pipe, args, entry.context);
    } else {
      // The pipe belongs to the command until it ends.
      detach_pipe(shell);
      reap_done_command(shell);
      CliCommandThreadData data = {&entry, shell->pipe, args, shell->api_queue, ++shell->commands_run};
      // stack: threads from commands
      VexuThread* thread = vexu_thread_alloc_ex(vexu_string_get_cstr(name), static_cast<uint32_t>(entry.stack_depth),
                                                cli_command_thread, &data);
      vexu_thread_start(thread);
      join_command(shell, data.number);
      if (vexu_thread_get_state(thread) == VexuThreadStateStopped) {
        vexu_thread_free(thread);
      } else {
        shell->done_command = thread;
      }
      install_pipe(shell);
    }
    if (entry.run_semaphore != nullptr) {
      (void)vexu_semaphore_release(entry.run_semaphore);
    }
  }

  vexu_string_free(name);
  vexu_string_free(args);
}
