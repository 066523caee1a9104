// Files of the device's persistent state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sim/state_file.h"

namespace {

// Exercises the state files in fresh directories under /tmp. state_path joins a name to the
// directory last given to set_state_dir, which outlasts the call, so the first test sets it back
// to empty. A write goes through a neighbour with .new added to its name, and reading an absent
// file gives no value. Loading keeps success apart from presence: a missing file loads without
// bytes, while a wrong size or a file of another kind fails with a message.
TEST(StateFile, WritesReplaceTheWholeFileAndLeaveNoTemporaryBehind) {
  char dir[] = "/tmp/state-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  sim::set_state_dir(dir);
  const std::string path = sim::state_path("flash.bin");
  EXPECT_EQ(path, std::string(dir) + "/flash.bin");
  EXPECT_FALSE(sim::state_file_read(path));

  std::string error;
  const uint8_t first[] = {1, 2, 3, 4, 5};
  const uint8_t second[] = {9, 8};
  ASSERT_TRUE(sim::state_file_write(path, first, sizeof first, &error)) << error;
  // Shorter than the first write on purpose: overwriting in place would leave 9, 8, 3, 4, 5.
  ASSERT_TRUE(sim::state_file_write(path, second, sizeof second, &error)) << error;
  EXPECT_EQ(sim::state_file_read(path), (std::vector<uint8_t>{9, 8}));
  struct stat st {};
  EXPECT_NE(stat((path + ".new").c_str(), &st), 0);

  // The parent directory does not exist, so the failure already comes at the temporary file, and
  // the error names that one.
  EXPECT_FALSE(sim::state_file_write(std::string(dir) + "/missing/flash.bin", first, sizeof first, &error));
  EXPECT_NE(error.find("missing/flash.bin.new"), std::string::npos) << error;

  sim::set_state_dir("");
  EXPECT_EQ(sim::state_path("flash.bin"), "");
  unlink(path.c_str());
  rmdir(dir);
}

// What a state file may be: absent, or a regular, readable file (of the
// size asked for); anything else is refused with its name and the reason.
TEST(StateFile, LoadingRefusesAnythingButARegularReadableFileOfItsSize) {
  char dir[] = "/tmp/state-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const uint8_t four[] = {1, 2, 3, 4};
  std::string error;
  ASSERT_TRUE(sim::state_file_write(folder + "/four.bin", four, sizeof four, &error)) << error;
  ASSERT_EQ(mkdir((folder + "/folder.bin").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so this case also shows that
  // the loader refuses it without hanging.
  ASSERT_EQ(mkfifo((folder + "/fifo.bin").c_str(), 0644), 0);
  struct Case {
    const char* name;
    size_t size;  // 0: any size
    bool loads;
    bool present;
    const char* error;
  };
  const Case cases[] = {
      {"missing.bin", 0, true, false, ""},
      {"missing.bin", 4, true, false, ""},
      {"four.bin", 0, true, true, ""},
      {"four.bin", 4, true, true, ""},
      {"four.bin", 32, false, false, "the state file DIR/four.bin has 4 bytes, but a key has 32"},
      {"folder.bin", 0, false, false, "cannot read the state file DIR/folder.bin: Is a directory"},
      {"fifo.bin", 4, false, false, "cannot read the state file DIR/fifo.bin: not a regular file"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    std::optional<std::vector<uint8_t>> bytes;
    // Cleared for each case, since a successful load is expected to end with an empty error.
    error.clear();
    const bool loaded = c.size == 0 ? sim::state_file_load(path, &bytes, &error)
                                    : sim::state_file_load(path, c.size, "a key", &bytes, &error);
    EXPECT_EQ(loaded, c.loads) << c.name << " " << c.size;
    EXPECT_EQ(bytes.has_value(), c.present) << c.name << " " << c.size;
    if (c.present) {
      EXPECT_EQ(*bytes, std::vector<uint8_t>(four, four + 4));
    }
    std::string expected = c.error;
    // The directory name is random, so the table writes DIR and the real path is put in here.
    if (size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, folder);
    EXPECT_EQ(error, expected) << c.name << " " << c.size;
  }
  // A read that fails later, where no caller can refuse, stops the simulation
  // with the same words.
  EXPECT_EXIT(sim::state_file_read(folder + "/folder.bin"), testing::ExitedWithCode(70),
              "simulation error: cannot read the state file .*/folder.bin: Is a directory");
  std::string cmd = "rm -rf " + folder;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
