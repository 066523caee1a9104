// Files of the device's persistent state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sim/state_file.h"

namespace {

// Checks that a state file is replaced as a whole, that the neighbouring .new file is gone
// afterwards, and that a failed write returns false with an error naming the .new path.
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
  // Two bytes go over five on purpose: overwriting in place without shortening the file would read
  // back as 9, 8, 3, 4, 5.
  ASSERT_TRUE(sim::state_file_write(path, second, sizeof second, &error)) << error;
  EXPECT_EQ(sim::state_file_read(path), (std::vector<uint8_t>{9, 8}));
  struct stat st {};
  EXPECT_NE(stat((path + ".new").c_str(), &st), 0);

  EXPECT_FALSE(sim::state_file_write(std::string(dir) + "/missing/flash.bin", first, sizeof first, &error));
  EXPECT_NE(error.find("missing/flash.bin.new"), std::string::npos) << error;

  sim::set_state_dir("");
  EXPECT_EQ(sim::state_path("flash.bin"), "");
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
