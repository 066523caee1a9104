// Power loss under the key-value store: a device putting and deleting keys
// is killed (SIGKILL) again and again on the same state folder. After every
// kill a device started on the folder reads each key as the last reported
// operation left it, or the one in flight, and nothing else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "matter_test_support.h"
#include "nvm_test_support.h"

namespace {

using namespace chip;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;

constexpr int kKeys = 12;

struct Op {
  bool remove;
  int key;
};
// The operation is a pure function of the index, so the parent can work out what a report means
// without the child sending it. Every fifth index deletes: 3 puts key 3, 4 deletes key 28 % 12 =
// 4, 9 deletes key 63 % 12 = 3.
Op op_of(uint32_t i) {
  return i % 5 == 4 ? Op{true, static_cast<int>((i * 7) % kKeys)} : Op{false, static_cast<int>(i % kKeys)};
}
std::string key_name(int k) { return "g/key/" + std::to_string(k); }
// The index in the text makes each value distinct, so a stale value can't pass for a newer one.
// The tail varies the length: 39 gives "v39" and 39 x's, 42 bytes.
std::string value_of(uint32_t i) { return "v" + std::to_string(i) + std::string(i % 40, 'x'); }

// Small enough for a pipe to take in one piece, so a kill leaves a whole report or none.
struct Report {
  uint32_t index;
  uint32_t error;
};

void write_all(int fd, const void* data, size_t size) { (void)!write(fd, data, size); }

// A device on `dir`, its stack started as at boot.
[[noreturn]] void run_device(const std::string& dir, const std::function<void()>& body) {
  runtime_test::Options options = matter_test::options(dir);
  options.log_to_stderr = false;
  runtime_test::run_here(
      [&] {
        matter_test::start_services();
        if (DeviceLayer::PlatformMgr().InitChipStack() != CHIP_NO_ERROR) return;
        body();
      },
      options);
  // Reached when the stack fails to start or the body returns. The forked child must not go back
  // into the test runner.
  _exit(1);
}

template <typename Child>
pid_t spawn(int fds[2], Child child) {
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
  }
  // The parent gives up its write end; otherwise its reads would never see end of file after the
  // child dies. The read end is left for the caller to close.
  close(fds[1]);
  return pid;
}

TEST(MatterKvsPowerLoss, AKilledDeviceKeepsEveryReportedPutAndDelete) {
  nvm_test::StateDir dir;
  std::mt19937 random(20261216);
  // What the reports so far imply, carried across runs. A key not in the map and one holding
  // nullopt both mean absent.
  std::map<int, std::optional<std::string>> expected;
  uint32_t next = 0;
  int landed_in_flight = 0;
  for (int run = 0; run < 12; ++run) {
    int fds[2];
    const uint32_t first = next;
    const pid_t pid = spawn(fds, [&](int fd) {
      run_device(dir.path, [&] {
        for (uint32_t i = first;; ++i) {
          const Op op = op_of(i);
          const std::string key = key_name(op.key), value = value_of(i);
          const CHIP_ERROR err = op.remove ? KeyValueStoreMgr().Delete(key.c_str())
                                           : KeyValueStoreMgr().Put(key.c_str(), value.data(), value.size());
          // Sent only once the operation has returned, so at most one operation can have taken
          // effect unreported.
          const Report r{i, err.AsInteger()};
          write_all(fd, &r, sizeof r);
          // A delete may find nothing: index 4 deletes key 4 before any put of it.
          if (err != CHIP_NO_ERROR && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return;
        }
      });
    });
    ASSERT_GE(pid, 0);
    const size_t kill_after = std::uniform_int_distribution<size_t>(1, 30)(random);
    size_t reports = 0;
    bool killed = false;
    for (;;) {
      Report r;
      const ssize_t n = read(fds[0], &r, sizeof r);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ASSERT_EQ(r.index, first + reports) << "run " << run;
      const Op op = op_of(r.index);
      if (op.remove) {
        ASSERT_TRUE(r.error == 0 || r.error == 0xA0) << "run " << run << ": delete gave " << std::hex << r.error;
        expected[op.key] = std::nullopt;
      } else {
        ASSERT_EQ(r.error, 0u) << "run " << run << ": put gave " << std::hex << r.error;
        expected[op.key] = value_of(r.index);
      }
      if (!killed && ++reports >= kill_after) {
        kill(pid, SIGKILL);
        killed = true;
      } else if (killed) {
        // Reports written before the kill took effect are still in the pipe. They are read to the
        // end and counted, or the in-flight index would be too low.
        ++reports;
      }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << run << " ended by itself";
    // With first 0 and five reports, 0 to 4 are settled and 5 is in flight.
    const uint32_t in_flight = first + static_cast<uint32_t>(reports);
    const Op flight = op_of(in_flight);
    std::optional<std::string> flight_value;
    if (!flight.remove) flight_value = value_of(in_flight);

    // A device started on the folder: per key, 0 as reported, 1 as the
    // operation in flight left it, 2 anything else.
    const auto want = expected;
    const pid_t checker = spawn(fds, [&](int fd) {
      run_device(dir.path, [&] {
        vexu_delay_ms(100);  // the start-up clean-up of the key map
        for (int k = 0; k < kKeys; ++k) {
          char buf[128];
          size_t n = 0;
          const CHIP_ERROR err = KeyValueStoreMgr().Get(key_name(k).c_str(), buf, sizeof buf, &n);
          std::optional<std::string> got;
          if (err == CHIP_NO_ERROR) got = std::string(buf, n);
          auto it = want.find(k);
          const std::optional<std::string> reported = it == want.end() ? std::nullopt : it->second;
          uint8_t verdict = 2;
          if (err == CHIP_NO_ERROR || err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            // Compared first, so an in-flight operation that changes nothing, such as deleting an
            // absent key, counts as not landed and is simply repeated.
            if (got == reported) {
              verdict = 0;
            } else if (k == flight.key && got == flight_value) {
              verdict = 1;
            }
          }
          // One byte per key, in key order; fewer than 12 tell the parent that the checker stopped
          // early.
          write_all(fd, &verdict, 1);
        }
        _exit(0);
      });
    });
    ASSERT_GE(checker, 0);
    uint8_t verdicts[kKeys];
    size_t got = 0;
    while (got < sizeof verdicts) {
      const ssize_t n = read(fds[0], verdicts + got, sizeof verdicts - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fds[0]);
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    ASSERT_EQ(got, sizeof verdicts) << "run " << run << ": the checking device did not report";
    bool landed = false;
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_NE(verdicts[k], 2) << "run " << run << ": key " << k << " holds neither value";
      if (verdicts[k] == 1) landed = true;
    }
    // After a mismatch the expected map no longer describes the folder, so further runs would mean
    // nothing.
    if (testing::Test::HasFailure()) return;
    // A landed operation becomes part of the expected state and is skipped; otherwise the next run
    // starts by issuing the same index again.
    if (landed) {
      ++landed_in_flight;
      expected[flight.key] = flight_value;
      next = in_flight + 1;
    } else {
      next = in_flight;
    }
  }
  RecordProperty("in_flight_operations_that_landed", landed_in_flight);
}

}  // namespace
