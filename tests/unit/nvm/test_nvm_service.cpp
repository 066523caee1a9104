// The NVM service: its start-up hook, the results of its operations, the
// serialisation of callers, and a device restarted on its state folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvm/nvm.h"
#include "nvm3.h"
#include "nvm_test_support.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/nvm3.h"
#include "sim/state_file.h"
#include "vexu/core/kernel.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"

namespace {

using nvm_test::pattern;
using nvm_test::start_nvm_service;
using nvm_test::StateDir;
using runtime_test::log_line;
using runtime_test::LogCapture;
using testing::ExitedWithCode;

// The hook waits for record "wifi"; until then no user gets the store and no
// call reaches NVM3, and a user waiting for "nvm" is released by the hook.
TEST(NvmService, TheHookWaitsForWifiThenOpensTheStoreAndPublishesIt) {
  runtime_test::run([] {
    LogCapture log;
    bool hook_done = false, user_done = false, user_wrote = false;
    // Both threads get references to the locals above, so they have to be joined before this
    // lambda returns.
    VexuThread* hook = runtime_test::start_thread("Hook thread", [&] {
      nvm_on_system_start();
      hook_done = true;
    });
    VexuThread* user = runtime_test::start_thread("User", [&] {
      auto* nvm = static_cast<Nvm*>(vexu_record_open(RECORD_NVM));
      const uint8_t bond[116] = {1, 2, 3};
      user_wrote = nvm_write(nvm, NvmKeyBlePairingData, bond, sizeof bond);
      vexu_record_close(RECORD_NVM);
      user_done = true;
    });
    // Gives both threads time to start and reach their waits. Without the pause the flags could be
    // false merely because neither thread had run yet.
    vexu_delay_ms(500);
    EXPECT_FALSE(hook_done);
    EXPECT_FALSE(user_done);
    EXPECT_TRUE(sim::nvm3_calls().empty());
    EXPECT_FALSE(log.has("Init OK"));

    // Creating this record is the one event that lets the hook go on. The hook then opens the
    // store and publishes its own record, which in turn releases the user thread.
    vexu_record_create("wifi", nullptr);
    ASSERT_TRUE(runtime_test::wait_until([&] { return hook_done && user_done; }));
    EXPECT_TRUE(user_wrote);
    EXPECT_TRUE(log.has(log_line('I', "Nvm", "Init OK")));
    const std::vector<std::string> calls = sim::nvm3_calls();
    // The exact list matters: one open, then one write, so the user's data cannot have reached the
    // store before it was opened. The write shows the key as 0x10001 and the length as 116, the
    // size of the bond array.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "nvm3_initDefault()=0x0");
    EXPECT_EQ(calls[1], "nvm3_writeData(key=0x10001,len=116)=0x0");
    vexu_thread_join(hook);
    vexu_thread_join(user);
  });
}

TEST(NvmService, OperationsReportTheirNvm3ResultAsABool) {
  runtime_test::run([] {
    Nvm* nvm = start_nvm_service();
    const auto bond = pattern(116, 1);
    uint8_t buffer[200] = {};
    uint32_t value = 0;

    // Absent keys: false, and the length is left alone.
    size_t len = 1234;
    // The odd start value 1234 makes a stray write to the length visible; with 0, a length cleared
    // on failure would go unnoticed.
    EXPECT_FALSE(nvm_exists(nvm, 0x10001, &len));
    EXPECT_EQ(len, 1234u);
    EXPECT_FALSE(nvm_exists(nvm, 0x10001, nullptr));
    EXPECT_FALSE(nvm_read(nvm, 0x10001, buffer, 116));
    EXPECT_FALSE(nvm_read_counter(nvm, 0x87400, &value));
    EXPECT_FALSE(nvm_increment_counter(nvm, 0x87400, &value));
    EXPECT_FALSE(nvm_delete(nvm, 0x10001));

    ASSERT_TRUE(nvm_write(nvm, 0x10001, bond.data(), bond.size()));
    EXPECT_TRUE(nvm_exists(nvm, 0x10001, nullptr));
    EXPECT_TRUE(nvm_exists(nvm, 0x10001, &len));
    EXPECT_EQ(len, 116u);
    ASSERT_TRUE(nvm_read(nvm, 0x10001, buffer, 116));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 116), bond);
    // One byte more than the 116 stored must fail as a whole instead of giving a short read.
    EXPECT_FALSE(nvm_read(nvm, 0x10001, buffer, 117));
    // The offset comes before the length: 100 + 16 = 116 ends exactly at the object's end, while
    // 100 + 17 = 117 below passes it by one byte and is refused.
    ASSERT_TRUE(nvm_read_partial(nvm, 0x10001, buffer, 100, 16));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(bond.begin() + 100, bond.end()));
    EXPECT_FALSE(nvm_read_partial(nvm, 0x10001, buffer, 100, 17));
    EXPECT_FALSE(nvm_read_counter(nvm, 0x10001, &value)) << "a data object is no counter";

    ASSERT_TRUE(nvm_write_counter(nvm, 0x87400, 5));
    // A null result pointer is allowed here and the increment still counts: 5 becomes 6 in this
    // call and 7 in the next, which is the value checked.
    EXPECT_TRUE(nvm_increment_counter(nvm, 0x87400, nullptr));
    EXPECT_TRUE(nvm_increment_counter(nvm, 0x87400, &value));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(nvm_read_counter(nvm, 0x87400, &value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(nvm_read(nvm, 0x87400, buffer, 4)) << "a counter is no data object";

    // The store's limits come back as false.
    std::vector<uint8_t> big(NVM3_MAX_OBJECT_SIZE + 1);
    EXPECT_FALSE(nvm_write(nvm, 0x87501, big.data(), big.size()));
    // Same key and buffer, one byte shorter: the limit itself is still a valid size.
    EXPECT_TRUE(nvm_write(nvm, 0x87501, big.data(), NVM3_MAX_OBJECT_SIZE));
    EXPECT_FALSE(nvm_write(nvm, NvmKeyRangeMax, buffer, 1)) << "keys are passed on as they are";

    // Erasing removes every user's objects, the bond and Matter's included.
    ASSERT_TRUE(nvm_write(nvm, 0x87300, buffer, 4));
    EXPECT_TRUE(nvm_erase_all(nvm));
    // The keys cover data objects and the counter, so a partial erase by type or by key range
    // would show up.
    for (uint32_t key : {0x10001u, 0x87400u, 0x87501u, 0x87300u}) EXPECT_FALSE(nvm_exists(nvm, key, nullptr)) << key;
    EXPECT_TRUE(nvm_delete(nvm, 0x10001) == false);

    // A failure the store reports on demand is false too, and passes.
    sim::nvm3_fail("nvm3_writeData", ECODE_NVM3_ERR_STORAGE_FULL, 1);
    // The last argument of the injected failure is 1, so it hits a single call: this write fails
    // and the identical one after it succeeds.
    EXPECT_FALSE(nvm_write(nvm, 0x10001, bond.data(), bond.size()));
    EXPECT_TRUE(nvm_write(nvm, 0x10001, bond.data(), bond.size()));
  });
}

// Two threads write different keys at once. Inside every call the store lets
// other threads run; the lock keeps the calls one after the other.
TEST(NvmService, CallsOfSeveralThreadsRunOneAfterTheOther) {
  runtime_test::run([] {
    Nvm* nvm = start_nvm_service();
    int inside = 0;
    bool overlapped = false, owner_ok = true;
    // The delay keeps a caller inside the store for a while with the count at 1. If the lock did
    // not hold the other thread back, that thread would enter now, find a count other than 0 and
    // set the overlap flag. The owner check also proves that the lock is held by the calling
    // thread itself.
    sim::nvm3_set_busy_hook([&] {
      if (inside++ != 0) overlapped = true;
      owner_ok = owner_ok && vexu_mutex_get_owner(nvm->lock) == vexu_thread_get_current_id();
      vexu_delay_ms(1);
      --inside;
    });
    constexpr int kWrites = 40;
    int done = 0;
    bool all_ok = true;
    auto writer = [&](uint32_t base) {
      for (int i = 0; i < kWrites; ++i) {
        const auto bytes = pattern(32, base + i);
        // The write stands on the left of && so that it runs even after an earlier failure; the
        // other way round, one failure would skip the remaining writes.
        all_ok = nvm_write(nvm, base + i, bytes.data(), bytes.size()) && all_ok;
      }
      ++done;
    };
    // With 40 writes each, the keys run from 0x10000 to 0x10027 and from 0x87500 to 0x87527. The
    // ranges do not meet, so 80 separate objects must remain at the end.
    VexuThread* a = runtime_test::start_thread("WriterA", [&] { writer(0x10000); });
    VexuThread* b = runtime_test::start_thread("WriterB", [&] { writer(0x87500); });
    ASSERT_TRUE(runtime_test::wait_until([&] { return done == 2; }, std::chrono::seconds(60)));
    // The hook refers to locals of this lambda, so it is removed before they go out of scope.
    sim::nvm3_set_busy_hook(nullptr);
    EXPECT_TRUE(all_ok);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(owner_ok);
    EXPECT_EQ(sim::nvm3_host_objects().size(), 2u * kWrites);
    vexu_thread_join(a);
    vexu_thread_join(b);
  });
}

TEST(NvmServiceDeathTest, ContractViolationsAndAStoreThatCannotOpenStopTheSystem) {
  const std::string check = runtime_test::literal_regex("vexu_check failed");
  // Captureless lambdas convert to this plain function pointer. The null write case passes length
  // 0, so a null pointer is refused even when there is nothing to copy.
  struct Case {
    const char* name;
    void (*use)(Nvm* nvm);
  } cases[] = {
      {"null instance", [](Nvm*) { nvm_exists(nullptr, 1, nullptr); }},
      {"null read buffer", [](Nvm* nvm) { nvm_read(nvm, 1, nullptr, 1); }},
      {"null partial buffer", [](Nvm* nvm) { nvm_read_partial(nvm, 1, nullptr, 0, 1); }},
      {"null write data", [](Nvm* nvm) { nvm_write(nvm, 1, nullptr, 0); }},
      {"null counter value", [](Nvm* nvm) { nvm_read_counter(nvm, 1, nullptr); }},
      {"hook run twice", [](Nvm*) { nvm_on_system_start(); }},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so every case halts its own runtime and the loop goes
    // on. The service is started first to supply the instance, which makes the hook call in the
    // last case the second one.
    EXPECT_EXIT(runtime_test::run_here([&] { c.use(start_nvm_service()); }), ExitedWithCode(sim_test::kHaltExitCode),
                check)
        << c.name;
  }
  EXPECT_EXIT(runtime_test::run_here([] {
                // The failure has to be armed before the service starts, because the hook opens
                // the store during that start.
                sim::nvm3_fail("nvm3_initDefault", ECODE_NVM3_ERR_WRITE_FAILED, 1);
                start_nvm_service();
              }),
              ExitedWithCode(sim_test::kHaltExitCode), check);
}

// A device writes through the service on its state folder, stops, and a
// device started on the same folder reads every object back byte for byte.
TEST(NvmService, ADeviceRestartedOnItsStateFolderReadsBackEveryObject) {
  StateDir dir;
  runtime_test::Options options;
  // Both runs below share these options, so the second device is pointed at the folder the first
  // one filled.
  options.before_start = [&] { sim::set_state_dir(dir.path); };
  runtime_test::run(
      [] {
        Nvm* nvm = start_nvm_service();
        // The temporary vector lives until the end of the full expression, so its data pointer
        // stays valid throughout the write.
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, pattern(116, 1).data(), 116));
        ASSERT_TRUE(nvm_write(nvm, 0x87501, pattern(NVM3_MAX_OBJECT_SIZE, 2).data(), NVM3_MAX_OBJECT_SIZE));
        ASSERT_TRUE(nvm_write(nvm, 0x87300, pattern(1, 3).data(), 1));
        ASSERT_TRUE(nvm_write(nvm, 0x87302, pattern(8, 4).data(), 8));
        // Written and then deleted, so the second run can tell whether the deletion also reached
        // the folder.
        ASSERT_TRUE(nvm_delete(nvm, 0x87302));
        ASSERT_TRUE(nvm_write_counter(nvm, 0x87400, 41));
        ASSERT_TRUE(nvm_increment_counter(nvm, 0x87400, nullptr));
      },
      options);
  runtime_test::run(
      [] {
        Nvm* nvm = start_nvm_service();
        // Sizes and seeds repeat those of the first run; the expected bytes are generated again
        // from them, so a change in one place needs the same change in the other.
        struct Expected {
          uint32_t key;
          size_t size;
          uint32_t seed;
        } objects[] = {{NvmKeyBlePairingData, 116, 1}, {0x87501, NVM3_MAX_OBJECT_SIZE, 2}, {0x87300, 1, 3}};
        for (const Expected& e : objects) {
          size_t len = 0;
          ASSERT_TRUE(nvm_exists(nvm, e.key, &len)) << e.key;
          EXPECT_EQ(len, e.size);
          std::vector<uint8_t> back(e.size);
          ASSERT_TRUE(nvm_read(nvm, e.key, back.data(), back.size()));
          EXPECT_EQ(back, pattern(e.size, e.seed)) << e.key;
        }
        EXPECT_FALSE(nvm_exists(nvm, 0x87302, nullptr)) << "a deleted object stays deleted";
        uint32_t value = 0;
        ASSERT_TRUE(nvm_read_counter(nvm, 0x87400, &value));
        // 41 written plus one increment: the increment must survive the restart, not just the
        // value first written.
        EXPECT_EQ(value, 42u);
      },
      options);
}

}  // namespace
