// The shell over a pipe: banner and prompt, running commands on their own
// thread or the shell's, built-ins, exclusive commands, notifications and the
// ways a shell ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_test_support.h"
#include "containers/pipe.h"
#include "core_test_support.h"
#include "runtime_test.h"
#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

using cli_test::kCtrlC;
using cli_test::kCtrlD;
using cli_test::kEnter;
using cli_test::kLeft;
using cli_test::Session;
using testing::ExitedWithCode;

constexpr const char* kPrompt = "\r\n917>: ";

// What the test commands saw. Each run is a fresh process, so globals start empty.
struct Probe {
  std::vector<std::string> threads;
  std::vector<std::string> args;
  VexuSemaphore* gate = nullptr;  // "hold" waits for it
  VexuSemaphore* bye = nullptr;   // "bye" gives it when it starts
  CliShell* shell = nullptr;      // the shell "bye" ends
};
Probe probe;

std::string current_thread_name() { return vexu_thread_get_current()->name; }

void print(const std::string& text) { vexu_thread_stdout_write(text.data(), text.size()); }

// Records where it ran and what it got.
void record_command(PipeSide*, VexuString* args, void*) {
  probe.threads.push_back(current_thread_name());
  probe.args.emplace_back(vexu_string_get_cstr(args));
}

// Asks for a name on its stdin and greets it on its stdout.
void ask_command(PipeSide*, VexuString*, void*) {
  probe.threads.push_back(current_thread_name());
  print("name? ");
  vexu_thread_stdout_flush();
  std::string name;
  char c = 0;
  while (vexu_thread_stdin_read(&c, 1, VexuWaitForever) == 1 && c != '\r') {
    name += c;
  }
  print("hello " + name + "\r\n");
}

// Runs until the interrupt key or a closed pipe.
void spin_command(PipeSide* pipe, VexuString*, void*) {
  int polls = 0;
  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
    polls++;
    vexu_delay_ms(10);
  }
  print(polls > 0 ? "stopped\r\n" : "never ran\r\n");
}

// Waits for the test to open the gate.
void hold_command(PipeSide*, VexuString*, void*) {
  vexu_semaphore_acquire(probe.gate, VexuWaitForever);
  print("held\r\n");
}

// Lets another thread post a notification, then ends the shell while that
// notification is still queued.
void bye_command(PipeSide*, VexuString*, void*) {
  vexu_semaphore_release(probe.bye);
  vexu_delay_ms(20);
  VexuString* exit_line = vexu_string_alloc_set_str("exit");
  cli_shell_execute_command(probe.shell, exit_line);
  vexu_string_free(exit_line);
}

// Breaks the rule that the shell thread never notifies its own shell.
void notify_self_command(PipeSide*, VexuString* args, void*) { cli_shell_notification_print(probe.shell, args); }

CliRegistry* test_registry() {
  CliRegistry* registry = cli_registry_alloc();
  cli_registry_add_command(registry, "record", CliCommandFlagDefault, record_command, nullptr);
  cli_registry_add_command(registry, "record_here", CliCommandFlagUseShellThread, record_command, nullptr);
  cli_registry_add_command(registry, "ask", CliCommandFlagDefault, ask_command, nullptr);
  cli_registry_add_command(registry, "spin", CliCommandFlagDefault, spin_command, nullptr);
  cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, hold_command, nullptr);
  cli_registry_add_command(registry, "hold", CliCommandFlagDefault, hold_command, nullptr);
  cli_registry_add_command(registry, "quiet", CliCommandFlagDontAttachStdio, record_command, nullptr);
  cli_registry_add_command(registry, "bye", CliCommandFlagUseShellThread, bye_command, nullptr);
  cli_registry_add_command(registry, "notify_self", CliCommandFlagUseShellThread, notify_self_command, nullptr);
  probe.gate = vexu_semaphore_alloc(4, 0);
  probe.bye = vexu_semaphore_alloc(1, 0);
  return registry;
}

TEST(CliShell, BannerThenPromptAndUnknownCommand) {
  runtime_test::run([] {
    Session session(test_registry());
    EXPECT_EQ(session.banner(), std::string("Welcome\r\n") + kPrompt);
    EXPECT_EQ(session.keys("foo" + kEnter),
              std::string("foo\r\n\033[31mcould not find command `foo`, try `help`\033[0m") + kPrompt);
    // The name is the first word only.
    EXPECT_EQ(session.keys("foo bar" + kEnter),
              std::string("foo bar\r\n\033[31mcould not find command `foo`, try `help`\033[0m") + kPrompt);
  });
}

TEST(CliShell, CommandRunsOnItsOwnThreadWithThePipeAsStdio) {
  runtime_test::run([] {
    Session session(test_registry());
    // While "ask" runs, typed bytes are its input, not the shell's.
    EXPECT_EQ(session.keys("ask" + kEnter), "ask\r\nname? ");
    EXPECT_EQ(session.keys("bob" + kEnter), std::string("hello bob\r\n") + kPrompt);
    EXPECT_EQ(session.keys("record_here" + kEnter), std::string("record_here\r\n") + kPrompt);
    EXPECT_EQ(session.keys("record x" + kEnter), std::string("record x\r\n") + kPrompt);
    EXPECT_EQ(probe.threads, (std::vector<std::string>{"ask", "CliShell", "record"}));
    // The shell has its pipe back after each command.
    EXPECT_EQ(session.keys("foo" + kEnter),
              std::string("foo\r\n\033[31mcould not find command `foo`, try `help`\033[0m") + kPrompt);
  });
}

TEST(CliShell, ArgumentsAreTheTextAfterTheFirstSpace) {
  runtime_test::run([] {
    Session session(test_registry());
    for (const char* line : {"record_here", "record_here  x", "record_here a  b", "record_here   "}) {
      session.keys(line + kEnter);
    }
    // The line itself is trimmed first; the arguments are not.
    EXPECT_EQ(probe.args, (std::vector<std::string>{"", " x", "a  b", ""}));
  });
}

TEST(CliShell, CommandWithoutStdioStillRuns) {
  runtime_test::run([] {
    Session session(test_registry());
    EXPECT_EQ(session.keys("quiet 1" + kEnter), std::string("quiet 1\r\n") + kPrompt);
    EXPECT_EQ(probe.args, (std::vector<std::string>{"1"}));
  });
}

TEST(CliShell, LongRunningCommandStopsOnTheInterruptKey) {
  runtime_test::run([] {
    Session session(test_registry());
    EXPECT_EQ(session.keys("spin" + kEnter), "spin\r\n");
    // Other keys are swallowed by the command.
    EXPECT_EQ(session.keys("q"), "");
    EXPECT_EQ(session.keys(kCtrlC), std::string("stopped\r\n") + kPrompt);
  });
}

TEST(CliShell, HelpListsBothRegistriesThreeNamesALine) {
  runtime_test::run([] {
    const std::string list = "Available commands:\r\n\033[32m" + cli_test::cell("ask") + cli_test::cell("bye") +
                             cli_test::cell("hold") + "\r\n" + cli_test::cell("notify_self") + cli_test::cell("quiet") +
                             cli_test::cell("record") + "\r\n" + cli_test::cell("record_here") +
                             cli_test::cell("solo") + cli_test::cell("spin") + "\r\n" + cli_test::cell("?") +
                             cli_test::cell("exit") + cli_test::cell("help") + "\r\n\033[0m\r\nFind out more: ";
    Session session(test_registry());
    for (const std::string command : {"help", "?"}) {
      const std::string out = session.keys(command + kEnter);
      ASSERT_EQ(out.substr(0, command.size() + 2 + list.size()), command + "\r\n" + list) << command;
      // The documentation address ends the last line.
      const std::string tail = out.substr(command.size() + 2 + list.size());
      ASSERT_GE(tail.size(), strlen(kPrompt));
      EXPECT_EQ(tail.find("\r\n"), tail.size() - strlen(kPrompt)) << command;
      EXPECT_EQ(tail.substr(tail.size() - strlen(kPrompt)), kPrompt) << command;
    }
  });
}

TEST(CliShell, HelpMentionsExternalCommandsWhenConfigured) {
  runtime_test::run([] {
    CliRegistry* registry = cli_registry_alloc();
    const CliCommandExternalConfig config = {nullptr, nullptr, nullptr};
    Session session(registry, "917", &config);
    const std::string out = session.keys("help" + kEnter);
    const std::string expected = "help\r\nAvailable commands:\r\n\033[32m" + cli_test::cell("?") +
                                 cli_test::cell("exit") + cli_test::cell("help") + "\r\n" +
                                 "\033[0m\r\nIf you added a new external command and can't see it above, run "
                                 "`reload_ext_cmds`\033[0m\r\nFind out more: ";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
  });
}

TEST(CliShell, ExclusiveCommandRunsOnceAcrossShells) {
  runtime_test::run([] {
    CliRegistry* registry = test_registry();
    Session first(registry);
    Session second(registry);
    EXPECT_EQ(first.keys("solo" + kEnter), "solo\r\n");
    EXPECT_EQ(second.keys("solo" + kEnter),
              std::string("solo\r\n\033[31mcommand `solo` can only be run once, try closing other instances of the CLI "
                          "shell\033[0m") +
                  kPrompt);
    vexu_semaphore_release(probe.gate);
    EXPECT_EQ(first.settle(), std::string("held\r\n") + kPrompt);
    // Free again once the first run ended.
    vexu_semaphore_release(probe.gate);
    EXPECT_EQ(second.keys("solo" + kEnter), std::string("solo\r\nheld\r\n") + kPrompt);
  });
}

TEST(CliShell, ExitAndEndOfTransmissionEndTheShellWithoutAPrompt) {
  struct Case {
    std::string keys;
    std::string output;
  };
  for (const Case& c : {Case{"exit" + kEnter, "exit\r\n"}, Case{"ab" + kCtrlD, "ab^D"}, Case{kCtrlD, "^D"}}) {
    runtime_test::run([&c] {
      Session session(test_registry());
      EXPECT_EQ(session.keys(c.keys), c.output);
      session.join();
      // The shell freed its end on the way out.
      EXPECT_EQ(pipe_state(session.terminal()), PipeStateBroken);
    });
  }
}

TEST(CliShell, InterruptKeyDropsTheTypedLine) {
  runtime_test::run([] {
    Session session(test_registry());
    EXPECT_EQ(session.keys("abc" + kCtrlC), std::string("abc^C") + kPrompt);
    EXPECT_EQ(session.keys(kEnter), kPrompt);
    // Nothing reached the history.
    EXPECT_EQ(session.keys(cli_test::kUp), "");
  });
}

TEST(CliShell, ClosedPipeStopsTheShellOnlyAfterTheTypedBytes) {
  runtime_test::run([] {
    Session session(test_registry());
    session.type("record_here late" + kEnter + "record after" + kEnter);
    session.hang_up();
    session.join();
    EXPECT_EQ(probe.args, (std::vector<std::string>{"late", "after"}));
  });
}

// Nothing is set up, and the end handed to the shell is still released.
TEST(CliShell, ShellOnAPipeAlreadyBrokenEndsAtOnceAndReleasesItsEnd) {
  runtime_test::run([] {
    const size_t free_before = memmgr_get_free_heap();
    PipeSideBundle pipe = pipe_alloc(64, 1);
    pipe_free(pipe.alices_side);
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(cli_test::print_banner, nullptr, pipe.bobs_side, registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
  });
}

TEST(CliShell, NotificationPrintsTaggedLinesAndRedrawsTheLine) {
  struct Case {
    const char* prompt;
    const char* tag;
    const char* shown;  // the prompt as printed
  };
  for (const Case& c : {Case{"917", "917", "917>: "}, Case{nullptr, "notification", ">: "}}) {
    runtime_test::run([&c] {
      Session session(test_registry(), c.prompt);
      EXPECT_EQ(session.keys("ab" + kLeft), "ab\033[1D");
      VexuString* text = vexu_string_alloc_set_str("one\r\ntwo");
      cli_shell_notification_print(session.shell(), text);
      const size_t column = strlen(c.shown) + 1 + 1;
      EXPECT_EQ(session.settle(), cli_test::format("\033[1G\033[96m[%s]\033[0m one\033[0m\033[0K\r\n"
                                                   "\033[96m[%s]\033[0m two\033[0m\033[0K\r\n"
                                                   "\033[1G%sab\033[0K\033[%zuG",
                                                   c.tag, c.tag, c.shown, column));
      // A final line end does not add an empty line.
      vexu_string_set_str(text, "three\r\n");
      cli_shell_notification_print(session.shell(), text);
      EXPECT_EQ(session.settle(), cli_test::format("\033[1G\033[96m[%s]\033[0m three\033[0m\033[0K\r\n"
                                                   "\033[1G%sab\033[0K\033[%zuG",
                                                   c.tag, c.shown, column));
      vexu_string_free(text);
    });
  }
}

TEST(CliShell, LogsItsStartAndStopAtDebug) {
  runtime_test::run([] {
    core_test::LogCapture log;
    vexu_log_add_handler(VexuLogHandler{core_test::LogCapture::handler, &log});
    vexu_log_set_level(VexuLogLevelDebug);
    {
      Session session(test_registry());
      session.keys("exit" + kEnter);
    }
    std::vector<std::string> lines;
    for (size_t i = 1; i < log.writes.size(); i++) {
      if (log.writes[i - 1].find("[D][CliShell] ") != std::string::npos) lines.push_back(log.writes[i]);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Started", "Stopped"}));
    vexu_log_remove_handler(VexuLogHandler{core_test::LogCapture::handler, &log});
  });
}

// Calls that break the shell's contract crash.
TEST(CliShell, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* thread = "Test";  // where the crash happens
  };
  const std::vector<Case> cases = {
      {"no banner",
       [] { cli_shell_alloc(nullptr, nullptr, pipe_alloc(16, 1).bobs_side, cli_registry_alloc(), nullptr); }},
      {"no pipe", [] { cli_shell_alloc(cli_test::print_banner, nullptr, nullptr, cli_registry_alloc(), nullptr); }},
      {"no registry",
       [] { cli_shell_alloc(cli_test::print_banner, nullptr, pipe_alloc(16, 1).bobs_side, nullptr, nullptr); }},
      {"prompt longer than the line editor allows",
       [] {
         CliShell* shell = cli_shell_alloc(cli_test::print_banner, nullptr, pipe_alloc(16, 1).bobs_side,
                                           cli_registry_alloc(), nullptr);
         cli_shell_set_prompt(shell, "a-prompt-of-28-characters-xy");
       }},
      {"prompt of a running shell",
       [] {
         Session* session = new Session(test_registry());
         cli_shell_set_prompt(session->shell(), "x");
       }},
      {"free-on-exit of a running shell",
       [] {
         Session* session = new Session(test_registry());
         cli_shell_free_pipe_on_exit(session->shell());
       }},
      {"notification from the shell's own thread",
       [] {
         Session* session = new Session(test_registry());
         probe.shell = session->shell();
         session->keys("notify_self" + kEnter);
       },
       "CliShell"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(runtime_test::run_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode),
                std::string("\\[") + c.thread + "\\] vexu_check failed")
        << c.name;
  }
  // The longest prompt allowed fits.
  runtime_test::run([] {
    CliRegistry* registry = cli_registry_alloc();
    Session session(registry, "a-prompt-of-27-characters-x");
    EXPECT_EQ(session.banner(), "Welcome\r\n\r\na-prompt-of-27-characters-x>: ");
  });
}

// A notification sent while the shell is busy with a command is printed at
// once, between the command's output, without redrawing the input line.
TEST(CliShell, NotificationDuringACommandIsPrintedAtOnce) {
  runtime_test::run([] {
    Session session(test_registry());
    EXPECT_EQ(session.keys("hold" + kEnter), "hold\r\n");
    VexuThread* sender = thread_test::start_thread("Sender", [&session] {
      VexuString* text = vexu_string_alloc_set_str("meanwhile");
      cli_shell_notification_print(session.shell(), text);
      vexu_string_free(text);
    });
    thread_test::join_and_free(sender);
    EXPECT_EQ(session.settle(), "\033[1G\033[96m[917]\033[0m meanwhile\033[0m\033[0K\r\n");
    vexu_semaphore_release(probe.gate);
    EXPECT_EQ(session.settle(), std::string("held\r\n") + kPrompt);
  });
}

// A command that waits for a thread which is itself waiting for its
// notification to be printed ends (the shell would otherwise hang for good).
TEST(CliShell, CommandJoiningANotifyingThreadEnds) {
  runtime_test::run([] {
    CliRegistry* registry = test_registry();
    cli_registry_add_command(
        registry, "join_notifier", CliCommandFlagDefault,
        [](PipeSide*, VexuString*, void*) {
          VexuThread* notifier = thread_test::start_thread("Notifier", [] {
            VexuString* text = vexu_string_alloc_set_str("from the worker");
            cli_shell_notification_print(probe.shell, text);
            vexu_string_free(text);
          });
          thread_test::join_and_free(notifier);
          print("joined\r\n");
        },
        nullptr);
    Session session(registry);
    probe.shell = session.shell();
    EXPECT_EQ(session.keys("join_notifier" + kEnter),
              std::string("join_notifier\r\n\033[1G\033[96m[917]\033[0m from the worker\033[0m\033[0K\r\njoined\r\n") +
                  kPrompt);
  });
}

// The word of a command's end has a slot of its own in the API queue: four
// threads that notify at the moment the command ends, before the shell has
// taken that word, all find room, and each notification is printed once.
TEST(CliShell, NotificationsAtTheMomentACommandEndsAllFit) {
  runtime_test::run([] {
    static VexuSemaphore* burst = vexu_semaphore_alloc(4, 0);
    CliRegistry* registry = test_registry();
    cli_registry_add_command(
        registry, "burst_at_end", CliCommandFlagDefault,
        [](PipeSide*, VexuString*, void*) {
          // Stopping comes after the command's word of its end is queued;
          // the senders run above the shell, so they notify before it looks.
          vexu_thread_get_current()->state_callback = [](VexuThread*, VexuThreadState state, void*) {
            if (state != VexuThreadStateStopping) return;
            const int32_t lock = vexu_kernel_lock();
            for (int i = 0; i < 4; ++i) vexu_semaphore_release(burst);
            vexu_kernel_restore_lock(lock);
          };
        },
        nullptr);
    Session session(registry);
    probe.shell = session.shell();
    static const char* const names[] = {"Sender0", "Sender1", "Sender2", "Sender3"};
    std::vector<VexuThread*> senders;
    for (int i = 0; i < 4; ++i) {
      senders.push_back(thread_test::start_thread(
          names[i],
          [i] {
            vexu_semaphore_acquire(burst, VexuWaitForever);
            VexuString* text = vexu_string_alloc_set_str(("burst " + std::to_string(i)).c_str());
            cli_shell_notification_print(probe.shell, text);
            vexu_string_free(text);
          },
          VexuThreadPriorityHigh));
    }
    std::string out = session.keys("burst_at_end" + kEnter);
    for (VexuThread* sender : senders) thread_test::join_and_free(sender);
    out += session.settle();
    for (int i = 0; i < 4; ++i) {
      const std::string line = "\033[96m[917]\033[0m burst " + std::to_string(i) + "\033[0m";
      const size_t at = out.find(line);
      EXPECT_NE(at, std::string::npos) << i << ": " << out;
      EXPECT_EQ(out.find(line, at + 1), std::string::npos) << i << ": " << out;
    }
    // The shell went on: a command after it runs.
    EXPECT_EQ(session.keys("record" + kEnter), "record\r\n" + std::string(kPrompt));
  });
}

// A shell that ends releases the senders of notifications it has not
// printed, and a shell that has ended does not make anyone wait.
TEST(CliShell, EndedShellDoesNotKeepNotificationSendersWaiting) {
  runtime_test::run([] {
    Session session(test_registry());
    probe.shell = session.shell();
    VexuThread* sender = thread_test::start_thread("Sender", [] {
      vexu_semaphore_acquire(probe.bye, VexuWaitForever);
      VexuString* text = vexu_string_alloc_set_str("too late");
      cli_shell_notification_print(probe.shell, text);
      vexu_string_free(text);
    });
    EXPECT_EQ(session.keys("bye" + kEnter), "bye\r\n");
    cli_shell_join(session.shell());
    thread_test::join_and_free(sender);

    VexuString* text = vexu_string_alloc_set_str("after the end");
    const uint32_t before = vexu_get_tick();
    cli_shell_notification_print(session.shell(), text);
    EXPECT_EQ(vexu_get_tick(), before);
    vexu_string_free(text);
  });
}

}  // namespace
