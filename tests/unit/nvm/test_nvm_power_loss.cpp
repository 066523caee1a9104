// Power loss: a device writing through the NVM service is killed (SIGKILL) in
// the middle of a burst of writes, again and again on the same state folder.
// After every kill the store file is whole, holds every object whose write
// was reported done with the value last reported, and at most the one write
// in flight besides; no older value ever comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nvm/nvm.h"
#include "nvm3.h"
#include "nvm_test_support.h"
#include "runtime_test.h"
#include "sim/nvm3.h"
#include "sim/state_file.h"

namespace {

using nvm_test::pattern;
using nvm_test::StateDir;

constexpr uint32_t kCounterKey = 0x87400;
constexpr uint32_t kFailed = 0x80000000u;

// Step i of the burst: a data object of a size that varies, under one of a
// few keys (so objects are replaced again and again), or every fourth step an
// increment of the counter.
struct Step {
  bool counter;
  uint32_t key;
  size_t size;
};
Step step_of(uint32_t i) {
  static constexpr uint32_t kKeys[] = {0x10001, 0x87200, 0x87301, 0x87501, 0x875FF, 0x0};
  static constexpr size_t kSizes[] = {116, 1, 4092, 0, 600, 33, 2048};
  if (i % 4 == 3) return {true, kCounterKey, 4};
  return {false, kKeys[i % 6], kSizes[i % 7]};
}
sim::Nvm3Object object_of(uint32_t i, uint32_t counter_value) {
  Step s = step_of(i);
  if (s.counter) {
    return {NVM3_OBJECTTYPE_COUNTER,
            {uint8_t(counter_value), uint8_t(counter_value >> 8), uint8_t(counter_value >> 16),
             uint8_t(counter_value >> 24)}};
  }
  return {NVM3_OBJECTTYPE_DATA, pattern(s.size, i)};
}

struct Report {
  uint32_t index;
  uint32_t counter_value;
};

// The child: a device on `dir` that runs steps from `first` on and reports
// each one that the service reported done, until it is killed.
[[noreturn]] void run_device(const std::string& dir, uint32_t first, int report_fd) {
  runtime_test::Options options;
  options.log_to_stderr = false;
  options.before_start = [&] { sim::set_state_dir(dir); };
  runtime_test::run_here(
      [&] {
        Nvm* nvm = nvm_test::start_nvm_service();
        uint32_t counter = 0;
        if (!nvm_read_counter(nvm, kCounterKey, &counter) && !nvm_write_counter(nvm, kCounterKey, 0)) {
          Report failed{kFailed, 0};
          (void)!write(report_fd, &failed, sizeof failed);
          return;
        }
        for (uint32_t i = first;; ++i) {
          Step s = step_of(i);
          Report report{i, 0};
          bool done;
          if (s.counter) {
            done = nvm_increment_counter(nvm, kCounterKey, &report.counter_value);
          } else {
            const auto bytes = pattern(s.size, i);
            done =
                nvm_write(nvm, s.key, bytes.empty() ? static_cast<const void*>(&report) : bytes.data(), bytes.size());
          }
          if (!done) report.index |= kFailed;
          (void)!write(report_fd, &report, sizeof report);
          if (!done) return;
        }
      },
      options);
  _exit(1);
}

TEST(NvmPowerLoss, AKilledDeviceKeepsEveryReportedWriteAndNothingOlder) {
  StateDir dir;
  std::mt19937 random(20261216);
  std::map<uint32_t, sim::Nvm3Object> expected;  // what the reports say the store holds
  uint32_t next = 0;
  uint32_t counter = 0;
  int landed_in_flight = 0;
  int inside_file_write = 0;  // kills that left the store's temporary file behind
  // Each device first makes sure the counter exists; it is killed only after
  // its first reported step, so that write is always done.
  expected[kCounterKey] = object_of(3, 0);
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint32_t first = next;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_device(dir.path, first, fds[1]);
    }
    close(fds[1]);
    const size_t kill_after = std::uniform_int_distribution<size_t>(1, 40)(random);
    std::vector<Report> reports;
    bool killed = false;
    for (;;) {
      Report r;
      ssize_t n = read(fds[0], &r, sizeof r);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof r));
      reports.push_back(r);
      if (!killed && reports.size() >= kill_after) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << run << " ended by itself";
    ASSERT_GE(reports.size(), kill_after);

    // Reports come in order, each step reported done.
    for (size_t k = 0; k < reports.size(); ++k) {
      ASSERT_EQ(reports[k].index, first + k) << "run " << run << ": a write failed or a report is missing";
      const Report& r = reports[k];
      Step s = step_of(r.index);
      if (s.counter) {
        EXPECT_EQ(r.counter_value, counter + 1) << "run " << run;
        counter = r.counter_value;
      }
      expected[s.key] = object_of(r.index, counter);
    }
    const uint32_t in_flight = first + static_cast<uint32_t>(reports.size());
    const Step flight = step_of(in_flight);
    const sim::Nvm3Object flight_object = object_of(in_flight, counter + 1);

    if (access((dir.file() + ".new").c_str(), F_OK) == 0) ++inside_file_write;
    // The file is whole and holds the reported state, or that state with the
    // write in flight on top.
    auto bytes = sim::state_file_read(dir.file());
    ASSERT_TRUE(bytes) << "run " << run << ": no store file";
    sim::Nvm3Objects stored;
    std::string error;
    ASSERT_TRUE(sim::nvm3_decode(*bytes, &stored, &error)) << "run " << run << ": " << error;
    bool flight_landed = false;
    for (const auto& [key, object] : stored) {
      if (key == flight.key && object == flight_object) {
        flight_landed = true;
        continue;
      }
      auto want = expected.find(key);
      ASSERT_NE(want, expected.end()) << "run " << run << ": key " << std::hex << key << " was never written";
      EXPECT_EQ(object, want->second) << "run " << run << ": key " << std::hex << key << " holds another value";
    }
    for (const auto& [key, object] : expected) {
      EXPECT_TRUE(stored.count(key)) << "run " << run << ": key " << std::hex << key << " was lost";
    }
    if (flight_landed) {
      ++landed_in_flight;
      expected[flight.key] = flight_object;
      if (flight.counter) ++counter;
      next = in_flight + 1;
    } else {
      next = in_flight;
    }
    if (testing::Test::HasFailure()) return;
  }
  // Every run kills the device while it writes; where in the write the kill
  // lands varies with the machine, so it is only reported.
  RecordProperty("in_flight_writes_that_landed", landed_in_flight);
  RecordProperty("kills_inside_a_file_write", inside_file_write);
}

}  // namespace
