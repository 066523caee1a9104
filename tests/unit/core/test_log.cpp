// The log: handlers, levels, the three-write line and the direct path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "FreeRTOS.h"
#include "vexu/core/memmgr.h"

using core_test::kHalt;
using core_test::LogCapture;
using core_test::run_in_isr;
using testing::ElementsAre;
using testing::ExitedWithCode;

namespace {

// Keeps the log off stderr in tests that examine the output through their own handlers.
runtime_test::Options quiet() {
  runtime_test::Options options;
  options.log_to_stderr = false;
  return options;
}

// A capture registered for the duration of a scope.
struct ScopedCapture : LogCapture {
  // Attaches itself instead of leaving that to the base, so a refused registration fails the test.
  // The log must already exist when it is built.
  ScopedCapture() : LogCapture(false) { EXPECT_TRUE(attach()); }
};

}  // namespace

TEST(Log, LineArrivesInThreeWritesWithTickColourLetterAndTag) {
  struct Case {
    VexuLogLevel level;
    const char* style;
  };
  const Case cases[] = {
      {VexuLogLevelError, "\x1b[0;31m[E]"}, {VexuLogLevelWarn, "\x1b[0;33m[W]"},  {VexuLogLevelInfo, "\x1b[0;32m[I]"},
      {VexuLogLevelDebug, "\x1b[0;34m[D]"}, {VexuLogLevelTrace, "\x1b[0;35m[T]"}, {VexuLogLevelDefault, "\x1b[0m[ ]"},
      {VexuLogLevelNone, "\x1b[0m[ ]"},
  };
  runtime_test::run(
      [&] {
        // The most detailed level, so that the filter lets each case through.
        vexu_log_set_level(VexuLogLevelTrace);
        ScopedCapture capture;
        for (const Case& c : cases) {
          capture.writes.clear();
          // Moves to a fresh tick, so the stamp differs from the previous case and the line has
          // nearly a whole tick in which to be written with the same value.
          vexu_delay_tick(1);
          const uint32_t tick = vexu_get_tick();
          vexu_log_print_format(c.level, "Wifi", "rssi %d on %s", -40, "ch1");
          // A line is three separate writes: prefix, message and line end. At tick 5 an error
          // starts with "5 ", the red colour code and "[E][Wifi] ", then resets the colour before
          // the message.
          EXPECT_THAT(capture.writes,
                      ElementsAre(std::to_string(tick) + " " + c.style + "[Wifi] \x1b[0m", "rssi -40 on ch1", "\r\n"))
              << static_cast<int>(c.level);
        }
      },
      quiet());
}

TEST(Log, LevelFilter) {
  runtime_test::run(
      [] {
        EXPECT_EQ(vexu_log_get_level(), VexuLogLevelInfo);
        ScopedCapture capture;
        VEXU_LOG_D("Tag", "hidden");
        EXPECT_TRUE(capture.writes.empty());
        VEXU_LOG_E("Tag", "shown");
        EXPECT_EQ(capture.writes.size(), 3u);

        vexu_log_set_level(VexuLogLevelNone);
        capture.writes.clear();
        VEXU_LOG_E("Tag", "hidden");
        EXPECT_TRUE(capture.writes.empty());
        // None silences even errors, but messages that carry None or Default as their own level
        // pass any setting. Two such lines of three writes make 6.
        vexu_log_print_format(VexuLogLevelNone, "Tag", "always");
        vexu_log_print_format(VexuLogLevelDefault, "Tag", "always");
        EXPECT_EQ(capture.writes.size(), 6u);

        // Default is not stored as such: reading the level back gives Info.
        vexu_log_set_level(VexuLogLevelDefault);
        EXPECT_EQ(vexu_log_get_level(), VexuLogLevelInfo);
        vexu_log_set_level(VexuLogLevelTrace);
        EXPECT_EQ(vexu_log_get_level(), VexuLogLevelTrace);
      },
      quiet());
}

TEST(Log, SetLevelAboveTraceCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] { vexu_log_set_level(static_cast<VexuLogLevel>(7)); }), ExitedWithCode(kHalt),
              "vexu_check failed");
}

TEST(Log, HandlersAreUniqueNewestFirstAndRemovable) {
  runtime_test::run(
      [] {
        // The callback captures nothing so that it converts to a function pointer, hence the
        // static string. Each handler's context is the letter it appends.
        static std::string order;
        order.clear();
        auto a = [](const uint8_t*, size_t, void* context) { order += static_cast<const char*>(context); };
        const VexuLogHandler handler_a{a, const_cast<char*>("A")};
        // A handler is identified by callback and context together, so this one is accepted next
        // to handler_a, while adding handler_a again is refused.
        const VexuLogHandler handler_b{a, const_cast<char*>("B")};  // same callback, other context
        EXPECT_TRUE(vexu_log_add_handler(handler_a));
        EXPECT_FALSE(vexu_log_add_handler(handler_a));
        EXPECT_TRUE(vexu_log_add_handler(handler_b));
        vexu_log_puts("x");
        // B was added last and is called first.
        EXPECT_EQ(order, "BA");

        EXPECT_TRUE(vexu_log_remove_handler(handler_b));
        EXPECT_FALSE(vexu_log_remove_handler(handler_b));
        // The callback matches but the context does not, so nothing is removed.
        EXPECT_FALSE(vexu_log_remove_handler(VexuLogHandler{a, nullptr}));
        order.clear();
        vexu_log_puts("x");
        EXPECT_EQ(order, "A");
        EXPECT_TRUE(vexu_log_remove_handler(handler_a));
      },
      quiet());
}

TEST(Log, AddingAHandlerWithoutCallbackCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] {
                vexu_log_add_handler(VexuLogHandler{nullptr, nullptr});
              }),
              ExitedWithCode(kHalt), "vexu_check failed");
}

TEST(Log, LevelNames) {
  sim_test::run([] {
    const std::pair<const char*, VexuLogLevel> names[] = {
        {"default", VexuLogLevelDefault}, {"none", VexuLogLevelNone}, {"error", VexuLogLevelError},
        {"warn", VexuLogLevelWarn},       {"info", VexuLogLevelInfo}, {"debug", VexuLogLevelDebug},
        {"trace", VexuLogLevelTrace},
    };
    for (const auto& [name, level] : names) {
      VexuLogLevel parsed = VexuLogLevelNone;
      EXPECT_TRUE(vexu_log_level_from_string(name, &parsed)) << name;
      EXPECT_EQ(parsed, level) << name;
      const char* text = nullptr;
      EXPECT_TRUE(vexu_log_level_to_string(level, &text));
      EXPECT_STREQ(text, name);
    }
    // Names match exactly and in lower case. On failure the output keeps its earlier value, which
    // is why it is preset to something recognisable.
    for (const char* wrong : {"WARN", "warning", "", "Info"}) {
      VexuLogLevel parsed = VexuLogLevelTrace;
      EXPECT_FALSE(vexu_log_level_from_string(wrong, &parsed)) << wrong;
      EXPECT_EQ(parsed, VexuLogLevelTrace);
    }
    const char* text = "unchanged";
    EXPECT_FALSE(vexu_log_level_to_string(static_cast<VexuLogLevel>(7), &text));
    EXPECT_STREQ(text, "unchanged");
  });
}

TEST(Log, RawNumberWriters) {
  runtime_test::run(
      [] {
        ScopedCapture capture;
        for (uint32_t v : {0u, 7u, 4294967295u, 1000000000u}) vexu_log_putu32(v);
        for (uint32_t v : {0u, 4096u, 0xABCDu, 0xFFFFFFFFu}) vexu_log_puthex32(v);
        // Numbers come without padding or prefix, hexadecimal in lower case, each as one write.
        // Zero still yields a digit.
        EXPECT_THAT(capture.writes, ElementsAre("0", "7", "4294967295", "1000000000", "0", "1000", "abcd", "ffffffff"));
      },
      quiet());
}

// An empty message must not reach handlers (the serial port rejects a size of 0).
TEST(Log, EmptyWritesReachNoHandler) {
  runtime_test::run(
      [] {
        ScopedCapture capture;
        vexu_log_puts("");
        vexu_log_tx(reinterpret_cast<const uint8_t*>("x"), 0);
        EXPECT_TRUE(capture.writes.empty());
        // The message itself is empty, so its write is skipped, but the prefix and the line end
        // still arrive: two writes instead of three.
        VEXU_LOG_I("Tag", "%s", "");
        ASSERT_EQ(capture.writes.size(), 2u);
        EXPECT_EQ(capture.writes[1], "\r\n");
      },
      quiet());
}

TEST(Log, InterruptsWriteRawTextOnlyWhileNoThreadIsInALine) {
  runtime_test::run(
      [] {
        ScopedCapture capture;
        // Raw text from an interrupt gets through while no thread is in a line; the formatted line
        // is dropped whole.
        run_in_isr([] {
          vexu_log_puts("isr raw");
          VEXU_LOG_E("Isr", "formatted lines from interrupts are dropped");
        });
        EXPECT_THAT(capture.writes, ElementsAre("isr raw"));

        // An interrupt that arrives between the pieces of a thread's line.
        static bool pended = false;
        pended = false;
        struct Interrupting {
          static void handler(const uint8_t*, size_t, void*) {
            // Acts once and in thread context alone. Otherwise an interrupt's own write could
            // bring the handler back here and raise another.
            if (!pended && __get_IPSR() == 0) {
              pended = true;
              run_in_isr([] { vexu_log_puts("dropped"); });
            }
          }
        };
        capture.writes.clear();
        // Newest handlers are called first, so the interrupt strikes while the very first piece of
        // the line is being delivered.
        vexu_log_add_handler(VexuLogHandler{Interrupting::handler, nullptr});
        VEXU_LOG_E("Tag", "line");
        vexu_log_remove_handler(VexuLogHandler{Interrupting::handler, nullptr});
        // Proves that the interrupt really came. Without this the count of 3 would also hold if
        // nothing had been interrupted.
        EXPECT_TRUE(pended);
        // A fourth entry would be the interrupt's text, cutting into the thread's line.
        ASSERT_EQ(capture.writes.size(), 3u);
        EXPECT_EQ(capture.writes[1], "line");
        EXPECT_EQ(capture.writes[2], "\r\n");
      },
      quiet());
}

TEST(Log, WithInterruptsMaskedAThreadWritesRawTextDirectly) {
  runtime_test::run(
      [] {
        ScopedCapture capture;
        __disable_irq();
        // With interrupts masked the thread cannot wait for another one, so raw text has to reach
        // the handlers without blocking.
        vexu_log_puts("masked");
        __enable_irq();
        EXPECT_THAT(capture.writes, ElementsAre("masked"));
      },
      quiet());
}

TEST(Log, WritesBeforeTheLogExistsGoNowhere) {
  sim_test::run([] {
    // This run starts without a log, so the test calls vexu_log_init() itself. An unchanged heap
    // shows that the early writes stored nothing for later.
    const size_t heap_free = xPortGetFreeHeapSize();
    vexu_log_puts("nobody listens");
    vexu_log_putu32(5);
    VEXU_LOG_E("Tag", "nobody listens");
    EXPECT_EQ(xPortGetFreeHeapSize(), heap_free) << "nothing was formatted or kept";
    vexu_log_init();
    // Must come after the init, since there is nothing to register with before it.
    LogCapture capture;
    vexu_log_puts("first");
    EXPECT_EQ(capture.text, "first") << "nothing written before the log existed arrives later";
  });
}
