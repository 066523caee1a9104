// The board-control endpoint's words and start-up scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "board_endpoint.h"

namespace {

std::string write_script(const std::string& text) {
  char path[] = "/tmp/board-script-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  return path;
}

TEST(BoardWords, HelpListsEveryFamilyAndUnknownWordsAreRefused) {
  const std::string help = board::board_command("help");
  for (const char* usage : {"pin hp|ulp|uulp N 0|1|release", "button ok|back|start press|release", "encoder N", "led?",
                            "cts high|low|auto", "peer-tx pause|resume", "halted?"}) {
    EXPECT_NE(help.find(usage), std::string::npos) << usage;
  }
  EXPECT_EQ(board::board_command("frobnicate 3"), "error unknown command 'frobnicate 3' (try help)");
  EXPECT_EQ(board::board_command("   "), "error empty command");
  EXPECT_EQ(board::board_command("button start"), "error button takes ok|back|start press|release");
  EXPECT_EQ(board::board_command("encoder 99999999999999999999"), "error encoder takes a signed step count");
}

TEST(BoardWords, AScriptStopsAtItsFirstRefusedLineAndNamesIt) {
  std::string error;
  const std::string good = write_script("# networks and buttons around the device\n\n  help\r\n");
  EXPECT_TRUE(board::run_board_script(good, &error)) << error;

  const std::string bad = write_script("help\nbutton middle press\nhelp\n");
  EXPECT_FALSE(board::run_board_script(bad, &error));
  EXPECT_EQ(error, bad + ":2: error unknown button 'middle'");

  EXPECT_FALSE(board::run_board_script("/nonexistent/board.txt", &error));
  EXPECT_NE(error.find("cannot read the board script /nonexistent/board.txt"), std::string::npos);
  unlink(good.c_str());
  unlink(bad.c_str());
}

}  // namespace
