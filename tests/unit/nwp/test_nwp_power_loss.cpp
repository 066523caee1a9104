// Power loss under the common flash: a process writing a burst of records is
// killed with SIGKILL at arbitrary moments, many times, on one state folder.
// Every write reported done must be in the file afterwards, and the file is
// never torn or short.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sim/nwp.h"
#include "sim/state_file.h"

namespace {

constexpr uint32_t kRecord = 8;  // bytes per write
constexpr uint32_t kRecords = sim::nwp::kFlashSize / kRecord;

uint8_t pattern(uint32_t index, uint32_t byte) { return static_cast<uint8_t>((index * 7 + byte * 13) | 1); }

// Child: writes records from `first` on, telling the parent each index once
// the write returned.
[[noreturn]] void writer(const std::string& folder, uint32_t first, int report) {
  sim::set_state_dir(folder);
  for (uint32_t i = first; i < kRecords; ++i) {
    uint8_t data[kRecord];
    for (uint32_t b = 0; b < kRecord; ++b) data[b] = pattern(i, b);
    if (sim::nwp::flash_write(i * kRecord, data, kRecord) != sim::nwp::kOk) _exit(2);
    if (::write(report, &i, sizeof i) != sizeof i) _exit(3);
  }
  _exit(0);
}

}  // namespace

TEST(NwpPowerLoss, KilledMidBurstLosesOnlyTheWriteInFlight) {
  char dir[] = "/tmp/nwp-power-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const std::string path = folder + "/nwp_common_flash.bin";
  uint32_t next = 0;  // first record not yet reported done
  srand(12345);
  for (int round = 0; round < 25 && next < kRecords; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(folder, next, fds[1]);
    }
    close(fds[1]);
    // Kill after a random number of reported writes (the write after it is
    // then in flight, or about to be).
    const int wanted = 1 + rand() % 12;
    uint32_t index = 0;
    for (int seen = 0; seen < wanted && ::read(fds[0], &index, sizeof index) == sizeof index; ++seen) next = index + 1;
    kill(pid, SIGKILL);
    while (::read(fds[0], &index, sizeof index) == sizeof index) next = index + 1;  // reported before it died
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    auto image = sim::state_file_read(path);
    ASSERT_TRUE(image.has_value()) << "round " << round;
    ASSERT_EQ(image->size(), sim::nwp::kFlashSize) << "round " << round;
    for (uint32_t i = 0; i < next; ++i) {
      for (uint32_t b = 0; b < kRecord; ++b) {
        ASSERT_EQ((*image)[i * kRecord + b], pattern(i, b)) << "record " << i << " reported done, round " << round;
      }
    }
  }
  EXPECT_GT(next, 25u);
  std::string cmd = "rm -rf " + folder;
  EXPECT_EQ(system(cmd.c_str()), 0);
}
