// The NVM store of the executable from outside: the service's start-up in the
// serial log, NVM3 faults and the call log through the board endpoint, a
// device restarted on its state folder, and a device killed in the middle of
// a burst of writes, many times.
//
// Until a shell tool writes objects, the writes go through the board's test
// hook (`nvm3 write`, `nvm3 counter`), which reaches the store directly and
// answers "ok" once the write is in the state folder, as a firmware write is
// when its call returns.
#include <gtest/gtest.h>

#include <sstream>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

std::string hex_bytes(size_t size, uint32_t seed) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = static_cast<uint8_t>(seed * 29 + i * 13);
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

FirmwareProcess::Options on_state(const TempDir& state, std::vector<std::string> more = {}) {
  FirmwareProcess::Options options;
  options.args = {"--state", state.path()};
  options.link = true;
  options.args.insert(options.args.end(), more.begin(), more.end());
  return options;
}

TEST(Nvm, TheStoreOpensOnceAndTheBoardSeesTheFirmwaresCalls) {
  FirmwareProcess firmware({.link = true});
  ASSERT_TRUE(wait_for_line(firmware.log(), 'I', "Nvm", "Init OK")) << firmware.log().tail();
  EXPECT_NE(firmware.board().command("help").find("nvm3 fail CALL STATUS [COUNT]"), std::string::npos);
  // The store opens once; then the Matter stack sets up its own objects (keys 0x87200 to 0x876FF).
  const std::string calls = firmware.board().command("nvm3 calls?");
  EXPECT_EQ(calls.rfind("nvm3 calls nvm3_initDefault()=0x0", 0), 0u) << calls;
  EXPECT_EQ(calls.find("initDefault", 20), std::string::npos) << calls;
  std::istringstream objects(firmware.board().command("nvm3 objects?"));
  std::string word;
  objects >> word >> word;  // "nvm3 objects"
  for (std::string key; objects >> key;) {
    EXPECT_TRUE(key >= "0x87200" && key <= "0x876FF" && key.size() == 7)
        << "a fresh device holds only Matter's: " << key;
    objects >> word >> word;  // kind and size
  }
  EXPECT_EQ(firmware.board().command("nvm3 clear-calls"), "ok");
  // Matter's start-up may still be calling; what was logged is gone.
  const std::string cleared = firmware.board().command("nvm3 calls?");
  EXPECT_EQ(cleared.rfind("nvm3 calls", 0), 0u) << cleared;
  EXPECT_EQ(cleared.find("initDefault"), std::string::npos) << cleared;
}

TEST(Nvm, AStoreThatCannotOpenStopsTheDeviceAtStartUp) {
  TempDir dir;
  std::ofstream(dir.file("board.txt")) << "nvm3 fail initDefault ECODE_NVM3_ERR_WRITE_FAILED\n";
  FirmwareProcess firmware({.args = {"--board-script", dir.file("board.txt"), "--exit-on-halt", "42"}, .link = true});
  auto status = firmware.wait_exit(kWait);
  ASSERT_TRUE(status) << firmware.log().tail();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 42);
  firmware.log().finish();
  const std::string log = firmware.log().text();
  EXPECT_EQ(log.find(tagged_line('I', "Nvm", "Init OK")), std::string::npos);
  // The report is dropped when another thread held the log at the crash.
  if (log.find("[CRASH]") != std::string::npos) {
    EXPECT_NE(log.find("[CRASH][Hook thread] vexu_check failed"), std::string::npos) << firmware.log().tail();
  }
}

TEST(Nvm, ADeviceRestartedOnItsStateFolderReadsBackEveryObject) {
  TempDir state;
  const std::map<std::string, std::string> objects = {
      {"0x10001", hex_bytes(116, 1)}, {"0x87501", hex_bytes(4092, 2)}, {"0x87300", hex_bytes(1, 3)}};
  {
    FirmwareProcess firmware(on_state(state));
    ASSERT_TRUE(wait_for_line(firmware.log(), 'I', "Nvm", "Init OK")) << firmware.log().tail();
    for (const auto& [key, hex] : objects) ASSERT_EQ(firmware.board().command("nvm3 write " + key + " " + hex), "ok");
    ASSERT_EQ(firmware.board().command("nvm3 counter 0x87400 42"), "ok");
    ASSERT_EQ(firmware.board().command("nvm3 write 0x87302 00"), "ok");
    ASSERT_EQ(firmware.board().command("nvm3 write 0x100000 00"), "error NVM3 status 0xE0003");
    ASSERT_EQ(firmware.board().command("nvm3 write 0x87302 " + hex_bytes(4093, 1)), "error NVM3 status 0xE0008");
  }
  FirmwareProcess firmware(on_state(state));
  ASSERT_TRUE(wait_for_line(firmware.log(), 'I', "Nvm", "Init OK")) << firmware.log().tail();
  for (const auto& [key, hex] : objects) EXPECT_EQ(firmware.board().command("nvm3 read " + key), "nvm3 data " + hex);
  EXPECT_EQ(firmware.board().command("nvm3 read 0x87400"), "nvm3 counter 42");
  EXPECT_EQ(firmware.board().command("nvm3 read 0x87302"), "nvm3 data 00");
  EXPECT_EQ(firmware.board().command("nvm3 read 0x87303"), "nvm3 absent");
}

// A writer thread runs a burst of writes and notes each acknowledged one; the
// test kills the device as soon as a random number of them was acknowledged,
// while the next write is on its way. A fresh device on the same folder then
// holds every acknowledged value, or the write in flight on top.
TEST(Nvm, ADeviceKilledInABurstOfWritesKeepsEveryAcknowledgedWrite) {
  TempDir state;
  std::mt19937 random(917);
  std::map<std::string, std::string> expected;  // key -> "nvm3 data ..." answer
  uint32_t seed = 0;
  std::string flight_key, flight_answer;  // the write the last kill interrupted
  // The acknowledged writes survived the kill; the write in flight may have
  // landed too, and is then what the next run expects.
  auto check = [&](BoardClient& board, int run) {
    if (!flight_key.empty() && board.command("nvm3 read " + flight_key) == flight_answer) {
      expected[flight_key] = flight_answer;
    }
    for (const auto& [key, answer] : expected) EXPECT_EQ(board.command("nvm3 read " + key), answer) << "run " << run;
  };
  constexpr int kRuns = 12;
  for (int run = 0; run < kRuns; ++run) {
    FirmwareProcess firmware(on_state(state));
    BoardClient& board = firmware.board();
    check(board, run);
    if (testing::Test::HasFailure()) return;

    const size_t kill_after = std::uniform_int_distribution<size_t>(1, 30)(random);
    std::mutex mutex;
    std::condition_variable acked;
    size_t count = 0;
    std::thread writer([&] {
      for (;;) {
        const std::string key = "0x875" + std::to_string(10 + seed % 5);
        const std::string hex = hex_bytes(1 + (seed * 37) % 4092, seed);
        ++seed;
        {
          std::lock_guard<std::mutex> lock(mutex);
          flight_key = key;
          flight_answer = "nvm3 data " + hex;
        }
        std::string answer;
        try {
          answer = board.command("nvm3 write " + key + " " + hex);
        } catch (const std::exception&) {
          return;  // killed
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (answer != "ok") return;
        expected[key] = flight_answer;
        flight_key.clear();
        ++count;
        acked.notify_all();
      }
    });
    bool reached;
    {
      std::unique_lock<std::mutex> lock(mutex);
      reached = acked.wait_for(lock, kWait, [&] { return count >= kill_after; });
      kill(firmware.pid(), SIGKILL);
    }
    writer.join();
    ASSERT_TRUE(reached) << "run " << run << ": " << count << " writes acknowledged";
  }
  FirmwareProcess last(on_state(state));
  check(last.board(), kRuns);
}

}  // namespace
}  // namespace e2e
