// The record registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// Openers that come before the create wait, and one create releases them all
// with the published data.
TEST(Record, OneCreateReleasesEveryEarlierOpener) {
  run_in_thread([] {
    static int service = 0;
    void* seen[2] = {nullptr, nullptr};
    bool returned[2] = {false, false};
    VexuThread* a = start_thread(
        "OpenerA",
        [&] {
          seen[0] = vexu_record_open("service");
          returned[0] = true;
        },
        VexuThreadPriorityHigh);
    VexuThread* b = start_thread(
        "OpenerB",
        [&] {
          seen[1] = vexu_record_open("service");
          returned[1] = true;
        },
        VexuThreadPriorityHigh);
    vexu_delay_tick(100);
    EXPECT_FALSE(returned[0]);
    EXPECT_FALSE(returned[1]);

    VexuThread* creator = start_thread("Creator", [] { vexu_record_create("service", &service); });
    join_and_free(creator);
    join_and_free(a);
    join_and_free(b);
    EXPECT_EQ(seen[0], &service);
    EXPECT_EQ(seen[1], &service);
    // Later opens return at once; closing leaves the data in place.
    vexu_record_close("service");
    EXPECT_EQ(vexu_record_open("service"), &service);
  });
}

// Names are compared by content, not by address.
TEST(Record, AnEqualNameInAnotherBufferFindsTheSameRecord) {
  run_in_thread([] {
    static int value = 0;
    vexu_record_create("nvm", &value);
    char name[8] = "nv";
    name[2] = 'm';
    EXPECT_EQ(vexu_record_open(name), &value);
    vexu_record_close(name);
    // A longer name is another record.
    vexu_record_create("nvm2", nullptr);
    EXPECT_EQ(vexu_record_open("nvm2"), nullptr);
  });
}

// A record published as NULL is created: opens return NULL at once, and
// creating it again with NULL changes nothing.
TEST(Record, ANullRecordOpensAtOnceAndMayBeCreatedAgainWithNull) {
  run_in_thread([] {
    vexu_record_create("network", nullptr);
    EXPECT_EQ(vexu_record_open("network"), nullptr);
    vexu_record_create("network", nullptr);
    EXPECT_EQ(vexu_record_open("network"), nullptr);
  });
}

// A waiting opener keeps its entry while the registry grows, and blocks
// nobody else's work on the registry.
TEST(Record, AWaiterSurvivesManyOtherRecords) {
  run_in_thread([] {
    static int late = 0;
    static int values[64];
    static char names[64][8];
    void* seen = nullptr;
    VexuThread* waiter = start_thread(
        "Waiter", [&] { seen = vexu_record_open("late"); }, VexuThreadPriorityHigh);
    for (int i = 0; i < 64; ++i) {
      snprintf(names[i], sizeof(names[i]), "r%02d", i);
      vexu_record_create(names[i], &values[i]);
    }
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(vexu_record_open(names[i]), &values[i]) << names[i];
    }
    EXPECT_EQ(seen, nullptr);
    vexu_record_create("late", &late);
    join_and_free(waiter);
    EXPECT_EQ(seen, &late);
  });
}

void log_to_stderr() {
  vexu_log_init();
  vexu_log_add_handler(VexuLogHandler{runtime_test::stderr_log_handler, nullptr});
}

TEST(RecordDeathTest, MisuseCrashes) {
  static int one = 1;
  static int two = 2;
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  const std::vector<Case> cases = {
      {"second create with data",
       [] {
         vexu_record_create("x", &one);
         vexu_record_create("x", &two);
       }},
      {"second create with NULL over data",
       [] {
         vexu_record_create("x", &one);
         vexu_record_create("x", nullptr);
       }},
      // Holders released by the NULL create would keep NULL while later
      // holders got the object.
      {"NULL record created again with data",
       [] {
         vexu_record_create("network", nullptr);
         vexu_record_create("network", &one);
       }},
      {"close of a name never opened or created", [] { vexu_record_close("nobody"); }},
      {"create with a NULL name", [] { vexu_record_create(nullptr, &one); }},
      {"open with a NULL name", [] { vexu_record_open(nullptr); }},
      {"close with a NULL name", [] { vexu_record_close(nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed")
        << c.name;
  }
}

// Before vexu_init has made the registry, every operation crashes.
TEST(RecordDeathTest, UseBeforeInitCrashes) {
  const std::vector<std::function<void()>> uses = {
      [] { vexu_record_create("x", nullptr); },
      [] { vexu_record_open("x"); },
      [] { vexu_record_close("x"); },
  };
  for (const auto& use : uses) {
    sim_test::Options options;
    options.before_start = log_to_stderr;
    EXPECT_EXIT(sim_test::run_here(use, options), ExitedWithCode(sim_test::kHaltExitCode),
                "\\[Test\\] vexu_check failed");
  }
}

TEST(RecordDeathTest, InitTwiceCrashes) {
  EXPECT_EXIT(run_in_thread_here([] { vexu_record_init(); }), ExitedWithCode(sim_test::kHaltExitCode),
              "\\[Test\\] vexu_check failed");
}

}  // namespace
