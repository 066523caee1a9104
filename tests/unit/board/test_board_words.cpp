// The board-control endpoint's words and start-up scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "board_endpoint.h"
#include "board_words.h"
#include "nvm3.h"
#include "sim/nvm3.h"

namespace {

// Returns the path of a new temporary file holding `text`; the caller unlinks it. mkstemp replaces
// the X's in place, which is why the path is a writable array, and its descriptor is closed
// because the stream opens the file again by name.
std::string write_script(const std::string& text) {
  char path[] = "/tmp/board-script-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  return path;
}

// Usage strings are searched for inside the help text, so help may say more, while the refusals
// are compared whole and fix the exact wording.
TEST(BoardWords, HelpListsEveryFamilyAndUnknownWordsAreRefused) {
  const std::string help = board::board_command("help");
  for (const char* usage :
       {"pin hp|ulp|uulp N 0|1|release", "button ok|back|start press|release", "encoder N", "led?", "cts high|low|auto",
        "peer-tx pause|resume", "halted?",
        "nvm3 fail CALL STATUS [COUNT]|calls?|clear-calls|objects?|read KEY|write KEY HEX|counter KEY VALUE"}) {
    EXPECT_NE(help.find(usage), std::string::npos) << usage;
  }
  EXPECT_EQ(board::board_command("frobnicate 3"), "error unknown command 'frobnicate 3' (try help)");
  EXPECT_EQ(board::board_command("   "), "error empty command");
  EXPECT_EQ(board::board_command("button start"), "error button takes ok|back|start press|release");
  // Twenty digits overflow even a 64-bit integer, so this checks that a failed conversion gives
  // the same range error as a number that is merely too large.
  EXPECT_EQ(board::board_command("encoder 99999999999999999999"), "error encoder takes -32768 to 32767 steps");
}

TEST(BoardWords, AScriptStopsAtItsFirstRefusedLineAndNamesIt) {
  std::string error;
  // One line of each kind that must not stop a script: a comment, an empty line, and a word with
  // leading spaces and a CR before its line end.
  const std::string good = write_script("# networks and buttons around the device\n\n  help\r\n");
  EXPECT_TRUE(board::run_board_script(good, &error)) << error;

  const std::string bad = write_script("help\nbutton middle press\nhelp\n");
  EXPECT_FALSE(board::run_board_script(bad, &error));
  // Lines are counted from 1, and the refused word is on the second, hence ":2:". The message is
  // the path, the line number and then the answer the word itself gave.
  EXPECT_EQ(error, bad + ":2: error unknown button 'middle'");

  EXPECT_FALSE(board::run_board_script("/nonexistent/board.txt", &error));
  EXPECT_NE(error.find("cannot read the board script /nonexistent/board.txt"), std::string::npos);
  // A folder is not an empty script.
  EXPECT_FALSE(board::run_board_script("/tmp", &error));
  // On Linux a directory can be opened for reading and only the read fails, so a reader that
  // checks just the open would take it for an empty file.
  EXPECT_EQ(error, "cannot read the board script /tmp: Is a directory");
  unlink(good.c_str());
  unlink(bad.c_str());
}

// The NVM3 words: a fault that the firmware's next calls meet, the log of
// those calls, and the test hook's direct access to the objects.
TEST(BoardWords, Nvm3FaultsCallLogAndObjects) {
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  // Two kinds of refusal: malformed words get a usage or name error, such as 0A0 with its odd
  // number of digits or 0G with a non-hex one, while well-formed words that NVM3 itself rejects
  // answer with its status.
  const std::pair<const char*, const char*> refused[] = {
      {"nvm3 fail lockBegin 1", "error unknown NVM3 call 'lockBegin'"},
      {"nvm3 fail writeData ECODE_NVM3_BOGUS", "error unknown NVM3 status 'ECODE_NVM3_BOGUS'"},
      {"nvm3 fail writeData 1 x", "error nvm3 fail COUNT must be a number"},
      {"nvm3 fail writeData", "error nvm3 fail takes CALL STATUS [COUNT]"},
      {"nvm3 write 0x10 0A0", "error nvm3 write takes KEY HEX"},
      {"nvm3 write 0x10 0G", "error nvm3 write takes KEY HEX"},
      {"nvm3 write 0x100000 00", "error NVM3 status 0xE0003"},
      {"nvm3 counter 0x11 -1", "error nvm3 counter takes KEY VALUE"},
      {"nvm3 read", "error nvm3 read takes KEY"},
      {"nvm3 damage", "error nvm3 damage takes KEY"},
      {"nvm3 damage 0x4242", "error NVM3 status 0xE0004"},
      {"nvm3", "error nvm3 takes fail, calls?, clear-calls, objects?, read, write, counter or damage"},
  };
  for (const auto& [line, answer] : refused) EXPECT_EQ(board::board_command(line), answer) << line;

  // A count of 2 makes the next two writeData calls fail and lets the third through. The call may
  // be named with or without its nvm3_ prefix, and the status given by name or as a number.
  EXPECT_EQ(board::board_command("nvm3 fail writeData ECODE_NVM3_ERR_STORAGE_FULL 2"), "ok");
  EXPECT_EQ(board::board_command("nvm3 fail nvm3_eraseAll 0x1234"), "ok");
  // Empties the log so that the calls? answer below starts at the first write; the faults armed
  // just above stay in force.
  EXPECT_EQ(board::board_command("nvm3 clear-calls"), "ok");
  const uint8_t byte = 1;
  EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x20, &byte, 1), ECODE_NVM3_ERR_STORAGE_FULL);
  EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x20, &byte, 1), ECODE_NVM3_ERR_STORAGE_FULL);
  EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x20, &byte, 1), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_eraseAll(nvm3_defaultHandle), 0x1234u);
  // Failed calls are logged too, each with the status it returned, in the order they were made.
  EXPECT_EQ(board::board_command("nvm3 calls?"),
            "nvm3 calls nvm3_writeData(key=0x20,len=1)=0xE0009; nvm3_writeData(key=0x20,len=1)=0xE0009; "
            "nvm3_writeData(key=0x20,len=1)=0x0; nvm3_eraseAll()=0x1234");

  EXPECT_EQ(board::board_command("nvm3 write 0x10 0aFF"), "ok");
  EXPECT_EQ(board::board_command("nvm3 counter 0x11 4294967295"), "ok");
  // Keys are read as decimal or hex, so 16 finds the object written at 0x10. The bytes come back
  // in upper case however they were typed.
  EXPECT_EQ(board::board_command("nvm3 read 16"), "nvm3 data 0AFF");
  EXPECT_EQ(board::board_command("nvm3 read 0x11"), "nvm3 counter 4294967295");
  EXPECT_EQ(board::board_command("nvm3 read 0x12"), "nvm3 absent");
  // The number after each kind is the size in bytes: two for 0AFF, four for the counter, and one
  // for the byte at 0x20 that the third writeData stored.
  EXPECT_EQ(board::board_command("nvm3 objects?"), "nvm3 objects 0x10 data 2; 0x11 counter 4; 0x20 data 1");
  uint32_t value = 0;
  EXPECT_EQ(nvm3_readCounter(nvm3_defaultHandle, 0x11, &value), ECODE_NVM3_OK) << "the firmware sees the hook's writes";
  EXPECT_EQ(value, 0xFFFFFFFFu);
  sim::nvm3_reset();
}

// Numbers at the edges of the words' ranges: the 32-bit words (NVM3 keys
// and counters, the network processor's statuses and counts, scan counts) take
// 0 to 0xFFFFFFFF whatever the width of the host's `long`, and refuse one more.
TEST(BoardWords, NumbersAtTheLimitsOfTheirRanges) {
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  // Pairs on either side of each limit: 4294967295 is accepted and 4294967296 refused. For nwp
  // fail, the made-up call name shows how far parsing got: "unknown call" means that all the
  // numbers were accepted, while the usage error means that one was refused before the name was
  // looked at. It also means that no network fault is left armed.
  const std::pair<const char*, const char*> cases[] = {
      {"nvm3 counter 0x11 0xFFFFFFFF", "ok"},
      {"nvm3 counter 0x11 4294967295", "ok"},
      {"nvm3 counter 0x11 2147483648", "ok"},
      {"nvm3 counter 0x11 0x100000000", "error nvm3 counter takes KEY VALUE"},
      {"nvm3 counter 0x11 4294967296", "error nvm3 counter takes KEY VALUE"},
      {"nvm3 counter 0x11 -1", "error nvm3 counter takes KEY VALUE"},
      {"nvm3 counter 0x11 99999999999999999999", "error nvm3 counter takes KEY VALUE"},
      {"nvm3 read 0xFFFFFFFF", "nvm3 absent"},
      {"nvm3 read 0x100000000", "error nvm3 read takes KEY"},
      {"nvm3 fail writeData 0xFFFFFFFF 4294967295", "ok"},
      {"nvm3 fail writeData 0x100000000", "error unknown NVM3 status '0x100000000'"},
      {"nvm3 fail writeData 1 4294967296", "error nvm3 fail COUNT must be a number"},
      {"nwp fail nosuchcall 0xFFFFFFFF 4294967295 0xFFFFFFFF", "error unknown call 'nosuchcall'"},
      {"nwp fail nosuchcall 0x100000000", "error nwp fail takes CALL STATUS [COUNT [AFTER]]"},
      {"nwp fail nosuchcall 1 4294967296", "error nwp fail takes CALL STATUS [COUNT [AFTER]]"},
      {"nwp fail nosuchcall 1 1 -1", "error nwp fail takes CALL STATUS [COUNT [AFTER]]"},
      {"wifi scan hold 4294967295", "ok"},
      {"wifi scan hold 0", "ok"},
      {"wifi scan silent 4294967296", "error wifi scan silent takes 0 to 4294967295"},
      {"wifi scan silent -1", "error wifi scan silent takes 0 to 4294967295"},
      {"encoder 32768", "error encoder takes -32768 to 32767 steps"},
      {"encoder -32769", "error encoder takes -32768 to 32767 steps"},
  };
  for (const auto& [line, answer] : cases) {
    // Only the start of the reply is compared, as long as the expected text, so a reply may carry
    // more after it.
    EXPECT_EQ(board::board_command(line).substr(0, std::string(answer).size()), answer) << line;
  }
  // The last accepted counter value is still there, so the refused writes after it changed
  // nothing.
  EXPECT_EQ(board::board_command("nvm3 read 0x11"), "nvm3 counter 2147483648");
  // The table left a writeData fault armed for 4294967295 calls; without a reset it would meet the
  // writes of a later test in this process.
  sim::nvm3_reset();
}

// The N-th call from now fails, whichever call it is, once; the word says
// how many calls are still to come before it.
TEST(BoardWords, Nvm3FailsTheNthCallOnce) {
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  EXPECT_EQ(board::board_command("nvm3 fail-nth x 1"), "error nvm3 fail-nth takes N STATUS");
  EXPECT_EQ(board::board_command("nvm3 fail-nth 2 ECODE_NVM3_BOGUS"), "error unknown NVM3 status 'ECODE_NVM3_BOGUS'");
  EXPECT_EQ(board::board_command("nvm3 fail-nth 2 ECODE_NVM3_ERR_WRITE_FAILED"), "ok");
  // N counts the failing call itself: with 2, the next call succeeds and the one after it fails.
  EXPECT_EQ(board::board_command("nvm3 fail-nth?"), "nvm3 fail-nth 2");
  const uint8_t byte = 1;
  uint32_t type = 0;
  size_t len = 0;
  EXPECT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x20, &byte, 1), ECODE_NVM3_OK);
  EXPECT_EQ(board::board_command("nvm3 fail-nth?"), "nvm3 fail-nth 1");
  // The countdown is shared by different calls: the write above used up one, so this lookup is the
  // second and gets the armed status, although that status is named for a write.
  EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 0x20, &type, &len), ECODE_NVM3_ERR_WRITE_FAILED);
  EXPECT_EQ(board::board_command("nvm3 fail-nth?"), "nvm3 fail-nth 0");
  // At 0 the fault is spent, and the same lookup now succeeds and finds the object written before
  // it.
  EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, 0x20, &type, &len), ECODE_NVM3_OK);
  sim::nvm3_reset();
}

}  // namespace
