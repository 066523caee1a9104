/*
 * These tests check the per-thread standard streams. Output collects in a buffer of the calling
 * thread and goes to its callback, or to the log handlers when it has none, at a line feed, a full
 * buffer, a flush, a change of callback or the end of the thread. Input is passed straight through
 * from a callback. The collecting callbacks store each call separately, so the tests see where
 * output was split as well as its text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thread_test_support.h"
#include "vexu/core/log.h"
#include "vexu/core/thread_stdio.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

using Writes = std::vector<std::string>;

// Uses the size because the data need not end in a zero byte. The context must outlive the
// callback's registration.
void collect_writes(const char* data, size_t size, void* context) {
  static_cast<Writes*>(context)->emplace_back(data, size);
}

void print(const char* text) { vexu_thread_stdout_write(text, strlen(text)); }

TEST(ThreadStdout, OutputIsLineBuffered) {
  run_in_thread([] {
    Writes writes;
    vexu_thread_set_stdout_callback(collect_writes, &writes);
    print("abc");
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(vexu_thread_stdout_write("\n", 1), 1u);
    // The pending text and the line feed arrive as two writes, not as one joined line.
    EXPECT_EQ(writes, (Writes{"abc", "\n"}));
    writes.clear();
    // The count includes the "y" that is only buffered so far.
    EXPECT_EQ(vexu_thread_stdout_write("x\ny", 3), 3u);
    EXPECT_EQ(writes, (Writes{"x\n"}));
    writes.clear();
    // The "y" left from before joins the first line, "2\n" follows on its own, and "3" stays in
    // the buffer.
    print("1\n2\n3");
    EXPECT_EQ(writes, (Writes{"y1\n", "2\n"}));
    writes.clear();
    EXPECT_EQ(vexu_thread_stdout_write(nullptr, 5), 0u);  // only flushes
    EXPECT_EQ(writes, (Writes{"3"}));
    writes.clear();
    // With an empty buffer the flush succeeds without calling the callback.
    EXPECT_EQ(vexu_thread_stdout_flush(), 0);
    EXPECT_TRUE(writes.empty());
    // Unregisters the callback before the local vector it points to goes out of scope.
    vexu_thread_set_stdout_callback(nullptr, nullptr);
  });
}

TEST(ThreadStdout, NewCallbackFirstFlushesToTheOldOne) {
  run_in_thread([] {
    Writes first;
    Writes second;
    vexu_thread_set_stdout_callback(collect_writes, &first);
    print("pending");
    // "pending" has no line feed, so it is still buffered here. It must reach the callback that
    // was set when it was printed.
    vexu_thread_set_stdout_callback(collect_writes, &second);
    print("next\n");
    EXPECT_EQ(first, (Writes{"pending"}));
    EXPECT_EQ(second, (Writes{"next\n"}));
    vexu_thread_set_stdout_callback(nullptr, nullptr);
  });
}

TEST(ThreadStdout, EndOfThreadFlushes) {
  run_in_thread([] {
    Writes writes;
    VexuThread* t = start_thread("Printer", [&writes] {
      vexu_thread_set_stdout_callback(collect_writes, &writes);
      print("last words");
    });
    // The printer leaves its callback set, so the flush at its end writes into writes. Joining
    // first ensures that this has happened before the comparison.
    join_and_free(t);
    EXPECT_EQ(writes, (Writes{"last words"}));
  });
}

TEST(ThreadStdout, LongLineWithoutLineFeedIsWrittenInPieces) {
  run_in_thread([] {
    Writes writes;
    vexu_thread_set_stdout_callback(collect_writes, &writes);
    // In pieces of 256 bytes, 600 splits into 256 + 256 + 88: two pieces go out at once and the
    // last 88 bytes wait for the flush.
    std::string text(600, 'z');
    print(text.c_str());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 256u);
    vexu_thread_stdout_flush();
    std::string joined;
    for (const auto& w : writes) joined += w;
    EXPECT_EQ(joined, text);
    vexu_thread_set_stdout_callback(nullptr, nullptr);
  });
}

void collect_log(const uint8_t* data, size_t size, void* context) {
  static_cast<Writes*>(context)->emplace_back(reinterpret_cast<const char*>(data), size);
}

TEST(ThreadStdout, WithoutCallbackOutputGoesToEveryLogHandlerWithoutPrefix) {
  runtime_test::Options options;
  // Leaves the two handlers added below as the receivers this test looks at, without a copy on
  // stderr.
  options.log_to_stderr = false;
  runtime_test::run(
      [] {
        Writes first;
        Writes second;
        vexu_log_add_handler({collect_log, &first});
        vexu_log_add_handler({collect_log, &second});
        print("to the ");
        print("log\n");
        EXPECT_EQ(first, (Writes{"to the ", "log\n"}));
        EXPECT_EQ(second, first);
        // A handler is identified by its function and context together, as both share collect_log.
        // They must be removed before the vectors go away.
        vexu_log_remove_handler({collect_log, &first});
        vexu_log_remove_handler({collect_log, &second});
      },
      options);
}

// An input source holding the bytes not yet read, plus the timeout of the latest read so that a
// test can see it was passed on.
struct Feed {
  std::string bytes;
  VexuWait last_timeout = 0;
};

// Hands over at most size bytes and removes them, so the next read continues behind them. When
// empty it returns 0 at once and does not wait for the timeout.
size_t feed_read(char* buffer, size_t size, VexuWait timeout, void* context) {
  auto* feed = static_cast<Feed*>(context);
  feed->last_timeout = timeout;
  size_t n = std::min(size, feed->bytes.size());
  memcpy(buffer, feed->bytes.data(), n);
  feed->bytes.erase(0, n);
  return n;
}

TEST(ThreadStdin, ReadsFromTheCallback) {
  run_in_thread([] {
    char buffer[8] = {};
    // Without a callback a read yields nothing.
    EXPECT_EQ(vexu_thread_stdin_read(buffer, sizeof(buffer), 10), 0u);
    Feed feed{"hello"};
    vexu_thread_set_stdin_callback(feed_read, &feed);
    EXPECT_EQ(vexu_thread_stdin_read(buffer, 3, 77), 3u);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(feed.last_timeout, 77u);
    // Eight bytes are requested but only "lo" is left, so the read is short.
    EXPECT_EQ(vexu_thread_stdin_read(buffer, sizeof(buffer), 0), 2u);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    vexu_thread_set_stdin_callback(nullptr, nullptr);
  });
}

// Runs as a plain kernel task with no VexuThread, and therefore no stream buffer, so the write is
// expected to halt.
void plain_task_prints(void*) {
  vexu_thread_stdout_write("x\n", 2);
  vTaskSuspend(nullptr);
}

TEST(ThreadStdioDeathTest, OnlyThreadsHaveStreams) {
  EXPECT_EXIT(run_in_thread_here([] {
                // High priority lets the plain task run ahead of the test thread. The name in the
                // expected message proves that the check failed in that task.
                sim_test::create_task(plain_task_prints, nullptr, "Plain", VexuThreadPriorityHigh);
                vexu_delay_tick(1);
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Plain\\] vexu_check failed");
  EXPECT_EXIT(run_in_thread_here([] { run_in_isr([] { vexu_thread_stdout_write("x", 1); }); }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[ISR .*\\] vexu_check failed");
}

}  // namespace
