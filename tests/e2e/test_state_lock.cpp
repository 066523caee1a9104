// One device per state folder: a second firmware process on a folder that a
// running device holds is refused before its chip leaves reset and touches
// nothing; the first runs on, and what it acknowledged is there when the
// folder is used again, also after the first was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(StateFolder, ASecondDeviceIsRefusedAndTheFirstKeepsWhatItAcknowledged) {
  TempDir state;
  const FirmwareProcess::Options on_state{.args = {"--state", state.path()}, .link = true};
  auto first = std::make_unique<FirmwareProcess>(on_state);
  ASSERT_TRUE(wait_for_line(first->log(), 'I', "Nvm", "Init OK")) << first->log().tail();
  ASSERT_EQ(first->board().command("nvm3 write 0x87510 0A0B"), "ok");
  const std::string key_store = file_text(state.file("nwp_common_flash.bin"));
  const std::string root_key = file_text(state.file("nwp_device_key.bin"));
  ASSERT_FALSE(key_store.empty());

  // The second device's own log and board socket, which a refusal leaves as they are.
  TempDir other;
  std::ofstream(other.file("log")) << "an earlier run\n";
  Finished second = run_to_end({"--state", state.path(), "--log", other.file("log"), "--board",
                                "unix:" + other.file("board"), "--exit-on-halt", "3"});
  ASSERT_TRUE(second.exited) << "the second device ran";
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "firmware: the state folder " + state.path() + " is in use by process " +
                            std::to_string(first->pid()) + "\n");
  EXPECT_EQ(file_text(other.file("log")), "an earlier run\n");
  EXPECT_FALSE(std::filesystem::exists(other.file("board")));
  EXPECT_EQ(file_text(state.file("nwp_common_flash.bin")), key_store);
  EXPECT_EQ(file_text(state.file("nwp_device_key.bin")), root_key);

  ASSERT_TRUE(first->running());
  ASSERT_EQ(first->board().command("nvm3 write 0x87511 0C"), "ok");
  EXPECT_EQ(first->board().command("nvm3 read 0x87510"), "nvm3 data 0A0B");
  // A killed device leaves no lock behind.
  ::kill(first->pid(), SIGKILL);
  ASSERT_TRUE(first->wait_exit(kWait));
  first.reset();
  FirmwareProcess next(on_state);
  EXPECT_EQ(next.board().command("nvm3 read 0x87510"), "nvm3 data 0A0B");
  EXPECT_EQ(next.board().command("nvm3 read 0x87511"), "nvm3 data 0C");
  EXPECT_EQ(file_text(state.file("nwp_common_flash.bin")), key_store);
}

TEST(StateFolder, ALockThatIsNotAFileIsRefusedAndLeftAsItIs) {
  TempDir state;
  std::filesystem::create_directory(state.file("lock"));
  std::ofstream(state.file("lock/notes")) << "mine\n";
  Finished run = run_to_end({"--state", state.path(), "--exit-on-halt", "3"});
  ASSERT_TRUE(run.exited) << "the device ran";
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "firmware: cannot lock the state folder " + state.path() + ": " + state.file("lock") +
                         ": Is a directory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(file_text(state.file("lock/notes")), "mine\n");
}

}  // namespace
}  // namespace e2e
