// The keystore_image tool's command line: one FILE is written, --help prints
// the usage, anything else is refused with the usage and writes nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The exit code, both output streams and the leftover files of one run travel together, so a test
// can check what was printed and what was written from the same call.
struct ToolRun {
  // Stays -1 unless the shell exits normally, so a run ended by a signal matches neither 0 nor 2.
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> made;  // the files in the working folder afterwards
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool in a fresh working folder with `args` (shell words).
ToolRun run_tool(const std::string& args) {
  // Must be a writable array: mkdtemp replaces the X's in place, and the result is the folder's
  // real name.
  char dir[] = "/tmp/keystore-image-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string here = dir;
  // KEYSTORE_IMAGE_TOOL is a string literal joined on at compile time. The cd makes a relative
  // FILE land in the fresh folder, where the listing below finds it.
  const std::string command =
      "cd " + here + " && " KEYSTORE_IMAGE_TOOL " " + args + " >" + here + "/.out 2>" + here + "/.err";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(here + "/.out");
  run.err = read_file(here + "/.err");
  DIR* folder = opendir(dir);
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // The two captures share the folder with the tool's files, so they are left out by name;
    // another hidden file would still be counted.
    if (name != "." && name != ".." && name != ".out" && name != ".err") run.made.push_back(name);
  }
  closedir(folder);
  std::system(("rm -rf " + here).c_str());
  return run;
}

const std::string kUsage = "usage: keystore_image FILE\n";

TEST(KeystoreImageTool, WritesTheImageToFile) {
  const ToolRun run = run_tool("image.bin");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.made, std::vector<std::string>{"image.bin"});
  EXPECT_EQ(run.err, "");
}

TEST(KeystoreImageTool, HelpPrintsTheUsageAndWritesNothing) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ToolRun run = run_tool(help);
    EXPECT_EQ(run.code, 0);
    // With position 0, rfind can match only at the start, so this is a prefix test and more text
    // may follow the usage.
    EXPECT_EQ(run.out.rfind(kUsage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    // The message is evaluated only on failure, when made has an element to index.
    EXPECT_TRUE(run.made.empty()) << run.made[0];
  }
}

TEST(KeystoreImageTool, ABadCommandLineGetsTheUsageAndWritesNothing) {
  struct Case {
    const char* args;
    const char* complaint;  // the line before the usage
  };
  // Two cases carry a usable image.bin, once after and once before the bad option, so a tool that
  // opened FILE before reading the whole line would leave it in made.
  const Case cases[] = {
      {"", "keystore_image: no FILE given\n"},
      {"--bogus", "keystore_image: unknown option --bogus\n"},
      {"-x image.bin", "keystore_image: unknown option -x\n"},
      {"image.bin --force", "keystore_image: unknown option --force\n"},
      {"one.bin two.bin", "keystore_image: one FILE only, not also \"two.bin\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string(c.complaint) + kUsage, 0), 0u) << run.err;
    EXPECT_TRUE(run.made.empty()) << run.made[0];
  }
}

}  // namespace
