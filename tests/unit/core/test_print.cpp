/*
 * Checks the printf family's replacements, which send text to the calling thread's stdout callback
 * and read from its stdin callback. Text is held back until a newline or a flush of stdout, so the
 * tests compare the separate writes the callback receives as well as the text. Failed assertions
 * and printing from a task that is not a thread must halt the program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"
#include "thread_test_support.h"
#include "vexu/core/thread_stdio.h"

namespace {

using testing::ExitedWithCode;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;

using Writes = std::vector<std::string>;

// Adds one element per callback call, so the vector shows how the output was divided. The string
// is built from the given size and needs no terminator.
void collect(const char* data, size_t size, void* context) { static_cast<Writes*>(context)->emplace_back(data, size); }

// Runs `body` with the thread's stdout collected into `writes`.
void with_stdout(const std::function<void(Writes&)>& body) {
  run_in_thread([body] {
    Writes writes;
    vexu_thread_set_stdout_callback(collect, &writes);
    body(writes);
    // Removes the callback before writes goes out of scope, as the callback's context points to
    // it.
    vexu_thread_set_stdout_callback(nullptr, nullptr);
  });
}

TEST(Print, PrintfIsHeldUntilTheLineEnds) {
  with_stdout([](Writes& writes) {
    EXPECT_EQ(__wrap_printf("%s=%d", "answer", 42), 9);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(__wrap_printf("\n"), 1);
    // The held text and the newline arrive as two separate writes.
    EXPECT_EQ(writes, (Writes{"answer=42", "\n"}));
    writes.clear();
    __wrap_printf("pending");
    EXPECT_EQ(__wrap_fflush(stdout), 0);
    EXPECT_EQ(writes, (Writes{"pending"}));
  });
}

TEST(Print, LongFormattedTextArrivesWhole) {
  with_stdout([](Writes& writes) {
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "0123456789";
    // 40 times 10 digits, the "!" and the newline make 402. The pieces are joined because the test
    // does not fix where long text is split.
    EXPECT_EQ(__wrap_printf("%s%s\n", expected.c_str(), "!"), 402);
    std::string joined;
    for (const auto& w : writes) joined += w;
    EXPECT_EQ(joined, expected + "!\n");
  });
}

TEST(Print, PutsAndPutchar) {
  with_stdout([](Writes& writes) {
    // The result counts the newline: 1 for an empty string, 5 for "line".
    EXPECT_EQ(__wrap_puts(""), 1);
    EXPECT_EQ(writes, (Writes{"\n"}));
    writes.clear();
    EXPECT_EQ(__wrap_puts("line"), 5);
    EXPECT_EQ(writes, (Writes{"line", "\n"}));
    writes.clear();
    // Only the low byte is printed, so 'a' + 0x100 gives 'a'. The result is the count 1, where
    // standard putchar returns the character.
    EXPECT_EQ(__wrap_putchar('a' + 0x100), 1);
    EXPECT_EQ(__wrap_putc('b', stderr), 1);
    EXPECT_EQ(__wrap_putchar('\n'), 1);
    EXPECT_EQ(writes, (Writes{"ab", "\n"}));
  });
}

TEST(Print, FlushOfAnotherStreamDeliversNothing) {
  with_stdout([](Writes& writes) {
    __wrap_printf("held");
    EXPECT_EQ(__wrap_fflush(stderr), 0);
    // In standard C a null stream flushes every output stream; here it leaves the held text alone.
    EXPECT_EQ(__wrap_fflush(nullptr), 0);
    EXPECT_TRUE(writes.empty());
  });
}

TEST(Print, SnprintfFormatsIntoTheBuffer) {
  run_in_thread([] {
    char buffer[8];
    // The full text "003.1|long text" has 15 characters, and that is the result even though only 7
    // and the terminator fit.
    EXPECT_EQ(__wrap_snprintf(buffer, sizeof(buffer), "%05.1f|%s", 3.14159, "long text"), 15);
    EXPECT_STREQ(buffer, "003.1|l");
    EXPECT_EQ(__wrap_snprintf(nullptr, 0, "%lu", 4294967295ul), 10);
    EXPECT_EQ(__wrap_snprintf(buffer, sizeof(buffer), "%-3s|%hhX", "a", 0x1ab), 6);
    EXPECT_STREQ(buffer, "a  |AB");
  });
}

size_t no_bytes(char*, size_t, VexuWait, void*) { return 0; }

size_t one_high_byte(char* buffer, size_t size, VexuWait timeout, void*) {
  EXPECT_EQ(timeout, VexuWaitForever);
  EXPECT_EQ(size, 1u);
  // As a signed char this byte is -1, the usual value of EOF. Expecting 0xFF shows that it is
  // widened as unsigned, so it can't be mistaken for the end of input.
  buffer[0] = static_cast<char>(0xFF);
  return 1;
}

TEST(Print, ReadingStdin) {
  run_in_thread([] {
    EXPECT_EQ(__wrap_getchar(), EOF);  // no stdin callback
    vexu_thread_set_stdin_callback(one_high_byte, nullptr);
    EXPECT_EQ(__wrap_getchar(), 0xFF);
    EXPECT_EQ(__wrap_fgetc(stdin), 0xFF);
    EXPECT_EQ(__wrap_getc(stdin), 0xFF);
    EXPECT_EQ(__wrap_fgetc(stderr), EOF);
    vexu_thread_set_stdin_callback(no_bytes, nullptr);
    EXPECT_EQ(__wrap_getchar(), EOF);
    vexu_thread_set_stdin_callback(nullptr, nullptr);
  });
}

TEST(PrintDeathTest, FailedAssertionCrashesWithTheExpression) {
  // The two functions take the expression in different positions, last here and first below, yet
  // both must report it after the thread's name.
  EXPECT_EXIT(run_in_thread_here([] { __wrap___assert_func("file.c", 12, "f", "m_str != NULL"); }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] m_str != NULL");
  EXPECT_EXIT(run_in_thread_here([] { __wrap___assert_fail("size < capacity", "file.c", 12, "f"); }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] size < capacity");
}

void plain_task_prints(void*) {
  __wrap_printf("x\n");
  // A FreeRTOS task function must not return, so the task would park here if the print came back.
  vTaskSuspend(nullptr);
}

TEST(PrintDeathTest, OnlyThreadsPrint) {
  EXPECT_EXIT(run_in_thread_here([] {
                sim_test::create_task(plain_task_prints, nullptr, "Plain", VexuThreadPriorityHigh);
                vexu_delay_tick(1);
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Plain\\] vexu_check failed");
}

}  // namespace
