// The command registry and the argument readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "cli_test_support.h"
#include "containers/pipe.h"
#include "runtime_test.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

using testing::ElementsAre;
using testing::ExitedWithCode;

// Calls the command registry and the argument readers directly, with no shell in between. The
// registry tests add entries and read them back through names() and lookup(); the two empty
// callbacks differ only in address, which shows whose registration an entry holds. The reader
// tests pass in a string and check the result, what is left of the text, and that a refused read
// changes neither. Calls that must halt the firmware run inside EXPECT_EXIT, so that the halt ends
// a child process and not the test run.
void command_a(PipeSide*, VexuString*, void*) {}
void command_b(PipeSide*, VexuString*, void*) {}

// The lock is held for the whole walk, since the commands are reached by reference. The names are
// copied out, so the list can be used after the unlock.
std::vector<std::string> names(CliRegistry* registry) {
  std::vector<std::string> out;
  cli_registry_lock(registry);
  for (const auto& entry : *cli_registry_get_commands(registry)) {
    out.emplace_back(entry.first.c_str());
  }
  cli_registry_unlock(registry);
  return out;
}

// The registry takes its key as a VexuString; this one lives only for the call, and the caller
// gets just the entry and whether it was found.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
  VexuString* key = vexu_string_alloc_set_str(name);
  const bool found = cli_registry_get_command(registry, key, result);
  vexu_string_free(key);
  return found;
}

TEST(CliRegistry, StoresEntriesAndALaterRegistrationReplacesAnEarlierOne) {
  runtime_test::run([] {
    CliRegistry* registry = cli_registry_alloc();
    int first = 1;
    int second = 2;
    cli_registry_add_command(registry, "log", CliCommandFlagDefault, command_a, &first);
    // Callback, context and flags all differ from the first "log", so the checks below show that
    // the whole entry was replaced and not only a part of it.
    cli_registry_add_command(registry, "log", CliCommandFlagParallelSafe, command_b, &second);
    cli_registry_add_command_ex(registry, "top", CliCommandFlagExclusive, command_a, nullptr, 2048);
    // Added before "free" on purpose: the expected list has "free" first, so the order cannot come
    // from the order of registration.
    cli_registry_add_command(registry, "free_blocks", CliCommandFlagDefault, command_a, nullptr);
    cli_registry_add_command(registry, "free", CliCommandFlagDefault, command_a, nullptr);

    // Iteration is in byte order of the names.
    EXPECT_THAT(names(registry), ElementsAre("free", "free_blocks", "log", "top"));

    CliRegistryCommand entry = {};
    ASSERT_TRUE(lookup(registry, "log", &entry));
    EXPECT_EQ(entry.execute_callback, command_b);
    EXPECT_EQ(entry.context, &second);
    EXPECT_EQ(entry.flags, CliCommandFlagParallelSafe);
    // The stack depth that cli_registry_add_command gives when the caller names none; "top" chose
    // its own through the _ex call.
    EXPECT_EQ(entry.stack_depth, 4096u);
    // Only the exclusive command below has a semaphore, so code that uses an entry has to expect
    // null here.
    EXPECT_EQ(entry.run_semaphore, nullptr);

    ASSERT_TRUE(lookup(registry, "top", &entry));
    EXPECT_EQ(entry.stack_depth, 2048u);
    ASSERT_NE(entry.run_semaphore, nullptr);
    // Count 1 and space 0 make it a semaphore of one, free at the start: a first run can take it,
    // and a second finds none until it is given back.
    EXPECT_EQ(vexu_semaphore_get_count(entry.run_semaphore), 1u);
    EXPECT_EQ(vexu_semaphore_get_space(entry.run_semaphore), 0u);

    // Exact and case-sensitive.
    EXPECT_FALSE(lookup(registry, "Log", &entry));
    EXPECT_FALSE(lookup(registry, "lo", &entry));
    EXPECT_FALSE(lookup(registry, "log ", &entry));
    cli_registry_free(registry);
  });
}

TEST(CliRegistry, RefusedRegistrationsCrash) {
  struct Case {
    const char* name;
    std::function<void(CliRegistry*)> add;
  };
  const std::vector<Case> cases = {
      {"name with a space",
       [](CliRegistry* r) { cli_registry_add_command(r, "log level", CliCommandFlagDefault, command_a, nullptr); }},
      {"shell thread without stdio",
       [](CliRegistry* r) {
         // A command on the shell's own thread cannot also go without stdio, so this pair is
         // refused. The OR of two enum values is an int, hence the cast.
         cli_registry_add_command(
             r, "log", static_cast<CliCommandFlag>(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
             command_a, nullptr);
       }},
      {"no name",
       [](CliRegistry* r) { cli_registry_add_command(r, nullptr, CliCommandFlagDefault, command_a, nullptr); }},
      {"no callback",
       [](CliRegistry* r) { cli_registry_add_command(r, "log", CliCommandFlagDefault, nullptr, nullptr); }},
      {"no registry",
       [](CliRegistry*) { cli_registry_add_command(nullptr, "log", CliCommandFlagDefault, command_a, nullptr); }},
  };
  for (const auto& c : cases) {
    // The registry is allocated inside the child, and the row for a missing registry ignores it
    // and passes null. Both the exit code and the message must match, so a crash of another kind
    // does not pass.
    EXPECT_EXIT(runtime_test::run_here([&c] { c.add(cli_registry_alloc()); }), ExitedWithCode(sim_test::kHaltExitCode),
                "vexu_check failed")
        << c.name;
  }
}

// ---- argument readers ----

struct IntCase {
  const char* args;
  bool ok;
  int value;         // when ok
  const char* rest;  // the argument text afterwards
};

// The number ends at the first character that is not a digit, but the whole first word is removed:
// "12ab tail" gives 12 and leaves "tail". 2147483647 is the largest int and is read; one more is
// refused, with the text left as it was.
TEST(CliArgs, ReadIntAndTrim) {
  const std::vector<IntCase> cases = {
      {"500  word", true, 500, "word"},
      {"-7", true, -7, ""},
      {"12ab tail \t\r\n", true, 12, "tail"},
      {"2147483647 x", true, 2147483647, "x"},
      {" 5", false, 0, " 5"},
      {"a", false, 0, "a"},
      {"-", false, 0, "-"},
      {"--3", false, 0, "--3"},
      {"2147483648", false, 0, "2147483648"},
      {"", false, 0, ""},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      VexuString* args = vexu_string_alloc_set_str(c.args);
      // No row expects 99, so finding it afterwards proves that a refused read did not write to
      // the value.
      int value = 99;
      EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
      EXPECT_EQ(value, c.ok ? c.value : 99) << c.args;
      EXPECT_STREQ(vexu_string_get_cstr(args), c.rest) << c.args;
      vexu_string_free(args);
    }
  });
}

TEST(CliArgs, ReadStringAndTrimAndFirstWordLength) {
  runtime_test::run([] {
    VexuString* args = vexu_string_alloc_set_str("alpha  beta gamma ");
    // Starts with other text to show that a read replaces the word and does not append to it.
    VexuString* word = vexu_string_alloc_set_str("old");
    EXPECT_EQ(args_get_first_word_length(args), 5u);
    ASSERT_TRUE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(vexu_string_get_cstr(word), "alpha");
    EXPECT_STREQ(vexu_string_get_cstr(args), "beta gamma");
    ASSERT_TRUE(args_read_string_and_trim(args, word));
    ASSERT_TRUE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(vexu_string_get_cstr(word), "gamma");
    EXPECT_STREQ(vexu_string_get_cstr(args), "");
    // Nothing is left to read: the call fails and the word keeps "gamma" from the last good read.
    EXPECT_FALSE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(vexu_string_get_cstr(word), "gamma");

    // A leading space is an empty first word.
    vexu_string_set_str(args, " x");
    EXPECT_EQ(args_get_first_word_length(args), 0u);
    EXPECT_FALSE(args_read_string_and_trim(args, word));
    EXPECT_STREQ(vexu_string_get_cstr(args), " x");
    vexu_string_free(word);
    vexu_string_free(args);
  });
}

// The first word must have exactly two digits for each byte asked for: with a count of 2, four
// digits pass, while three or six are refused. A count of 0 therefore needs an empty first word,
// as in "" or " rest", and "ab" fails.
TEST(CliArgs, ReadHexBytes) {
  struct Case {
    const char* args;
    size_t count;
    bool ok;
    std::vector<uint8_t> bytes;  // when ok
  };
  const std::vector<Case> cases = {
      {"a1B2 word", 2, true, {0xA1, 0xB2}},
      {"a1B", 2, false, {}},
      {"a1B2c3", 2, false, {}},
      {"a1zz", 2, false, {}},
      {"", 0, true, {}},
      {" rest", 0, true, {}},
      {"ab", 0, false, {}},
  };
  runtime_test::run([&cases] {
    for (const auto& c : cases) {
      VexuString* args = vexu_string_alloc_set_str(c.args);
      // Room for four bytes, so a row must not ask for more.
      uint8_t bytes[4] = {};
      EXPECT_EQ(args_read_hex_bytes(args, bytes, c.count), c.ok) << c.args;
      // What a refused read leaves in the buffer is not checked.
      if (c.ok) {
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.count), c.bytes) << c.args;
      }
      // The word stays.
      EXPECT_STREQ(vexu_string_get_cstr(args), c.args);
      vexu_string_free(args);
    }
  });
}

// Output may arrive in several pieces, so each is appended to the string passed as context.
void collect(const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); }

TEST(CliArgs, PrintUsage) {
  runtime_test::run([] {
    std::string out;
    vexu_thread_set_stdout_callback(collect, &out);
    cli_print_usage("top", "[interval]", "x");
    // Flushed while the callback is still set, since buffered text would otherwise miss `out`. The
    // callback is then removed because `out` is a local of this function.
    vexu_thread_stdout_flush();
    vexu_thread_set_stdout_callback(nullptr, nullptr);
    EXPECT_EQ(out, "top: illegal option -- x\r\nusage: top [interval]");
  });
  // A null argument text halts the firmware.
  EXPECT_EXIT(runtime_test::run_here([] { cli_print_usage("top", nullptr, "x"); }),
              ExitedWithCode(sim_test::kHaltExitCode), "vexu_check failed");
}

// Each poll takes at most one byte. Of "q\x03z" the first poll eats 'q' and reports nothing, the
// second finds the ETX, and the third eats 'z'. A command that polls this way therefore loses
// whatever else is typed while it runs.
TEST(CliArgs, InterruptPollSwallowsOtherKeysAndSeesEtxAndTheBrokenPipe) {
  runtime_test::run([] {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    PipeSide* command = pipe.bobs_side;
    // An empty pipe that is still open is no interrupt, and the poll does not wait for a byte.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(command));
    ASSERT_EQ(pipe_send(pipe.alices_side, "q\x03z", 3), 3u);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(command));
    EXPECT_EQ(pipe_bytes_available(command), 2u);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(command));
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(command));
    EXPECT_EQ(pipe_bytes_available(command), 0u);
    // With the other end gone the poll reports true without any byte, which lets a polling command
    // end when its terminal closes. The command's own end still has to be freed.
    pipe_free(pipe.alices_side);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(command));
    pipe_free(command);
  });
}

}  // namespace
