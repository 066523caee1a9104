// The NVM3 store of the simulated board, called directly on a host thread
// (the lock hooks below count instead of locking).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3.h"
#include "sim/nvm3.h"
#include "sim/state_file.h"

namespace {

// Drives the simulated NVM3 store through its public calls and its host-side helpers, and checks
// statuses, outputs, the lock balance and the store file. The fixture gives a test an open, empty
// store without a state folder, and counts lock begins from just after that opening. A test of the
// file adds a temporary folder, then resets and opens again, because a reset drops what is in
// memory and the next open reads the folder. The tests that damage bytes work on an encoded image
// of four known objects and compare what decoding gives back with those objects.
int g_lock_depth = 0;
// Counts begins since the fixture opened the store, so a test can compare it with the number of
// calls it made.
int g_lock_begins = 0;
// Stays true once set: after one nested begin, each later fixture test in the same process fails
// in its teardown too.
bool g_lock_nested = false;

}  // namespace

// The depth is tested before it is raised, so a begin while another is still open sees 1 and marks
// nesting. The counters are plain ints, which is enough because the tests call the store from one
// thread.
extern "C" void nvm3_lockBegin(void) {
  if (g_lock_depth++ != 0) g_lock_nested = true;
  ++g_lock_begins;
}
// An end without a begin takes the depth to -1, which the fixture's teardown reports as well as a
// missing end.
extern "C" void nvm3_lockEnd(void) { --g_lock_depth; }

namespace {

nvm3_Handle_t* const h = nvm3_defaultHandle;

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, the run repeats only
// after 256 bytes, and two different seeds differ at every position; data that is shifted or
// belongs to another write therefore compares unequal.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class Nvm3 : public ::testing::Test {
 protected:
  // The folder is cleared before the reset and the open, so that the open finds no file to load.
  // The lock count is zeroed last because opening takes the lock too.
  void SetUp() override {
    sim::set_state_dir("");
    sim::nvm3_reset();
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    g_lock_begins = 0;
  }
  // Runs after the test body's locals are gone, so a StateDir has already removed its folder by
  // then.
  void TearDown() override {
    EXPECT_EQ(g_lock_depth, 0);
    EXPECT_FALSE(g_lock_nested);
    sim::set_state_dir("");
  }
  // An empty vector may hand over a null pointer with size 0, and the store has to accept that as
  // an empty object.
  Ecode_t write(uint32_t key, const std::vector<uint8_t>& bytes) {
    return nvm3_writeData(h, key, bytes.data(), bytes.size());
  }
};

// A state folder of its own, removed at the end.
struct StateDir {
  std::string path;
  StateDir() {
    char name[] = "/tmp/nvm3-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal. The result points into that array and is copied before the array goes out of scope.
    path = mkdtemp(name);
    sim::set_state_dir(path);
  }
  // The store is detached from the folder before the folder is deleted, so no later write aims at
  // a path that is gone. For tests outside the fixture this is the only place that clears it.
  ~StateDir() {
    sim::set_state_dir("");
    std::string command = "rm -rf " + path;
    EXPECT_EQ(system(command.c_str()), 0);
  }
  // Has to be the same name the store uses inside its state folder, since tests read and write
  // this path directly.
  std::string file() const { return path + "/nvm3.bin"; }
};

// Does not use the fixture, whose setup would already have opened the store.
TEST(Nvm3Open, EveryCallFailsUntilTheStoreIsOpenThenWorks) {
  sim::set_state_dir("");
  sim::nvm3_reset();
  uint32_t type = 0, value = 0;
  size_t len = 0;
  uint8_t byte = 1;
  const Ecode_t closed = ECODE_NVM3_ERR_NOT_OPENED;
  EXPECT_EQ(nvm3_getObjectInfo(h, 1, &type, &len), closed);
  EXPECT_EQ(nvm3_readData(h, 1, &byte, 1), closed);
  EXPECT_EQ(nvm3_readPartialData(h, 1, &byte, 0, 1), closed);
  EXPECT_EQ(nvm3_writeData(h, 1, &byte, 1), closed);
  EXPECT_EQ(nvm3_readCounter(h, 1, &value), closed);
  EXPECT_EQ(nvm3_writeCounter(h, 1, 1), closed);
  EXPECT_EQ(nvm3_incrementCounter(h, 1, &value), closed);
  EXPECT_EQ(nvm3_deleteObject(h, 1), closed);
  EXPECT_EQ(nvm3_eraseAll(h), closed);
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_writeData(h, 1, &byte, 1), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK) << "a second open keeps the store";
  EXPECT_EQ(nvm3_getObjectInfo(h, 1, &type, &len), ECODE_NVM3_OK);
}

// Keys run from 0 to 0xFFFFF and sizes from 0 to NVM3_MAX_OBJECT_SIZE, both ends included. The
// cases take each end and the first value beyond it.
TEST_F(Nvm3, SizeKeyAndHandleLimits) {
  struct Case {
    uint32_t key;
    size_t size;
    Ecode_t expected;
  } cases[] = {
      {0x00000, 0, ECODE_NVM3_OK},
      {0x10001, 116, ECODE_NVM3_OK},
      {0x875FF, NVM3_MAX_OBJECT_SIZE, ECODE_NVM3_OK},
      {0xFFFFF, 1, ECODE_NVM3_OK},
      {0x87000, NVM3_MAX_OBJECT_SIZE + 1, ECODE_NVM3_ERR_WRITE_DATA_SIZE},
      {0x100000, 1, ECODE_NVM3_ERR_KEY_INVALID},
      {0xFFFFFF, 1, ECODE_NVM3_ERR_KEY_INVALID},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.key, pattern(c.size, 1)), c.expected) << std::hex << c.key << " size " << std::dec << c.size;
    // 99 is a marker: if it is still in len after the call, the call did not write its output.
    uint32_t type = 99;
    size_t len = 99;
    Ecode_t info = nvm3_getObjectInfo(h, c.key, &type, &len);
    if (c.expected == ECODE_NVM3_OK) {
      EXPECT_EQ(info, ECODE_NVM3_OK);
      EXPECT_EQ(len, c.size);
    } else {
      EXPECT_NE(info, ECODE_NVM3_OK) << "a refused write stores nothing";
      EXPECT_EQ(len, 99u);
    }
  }
  uint32_t value = 0;
  EXPECT_EQ(nvm3_writeCounter(h, 0x100000, 1), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_readCounter(h, 0x100000, &value), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_deleteObject(h, 0x100000), ECODE_NVM3_ERR_KEY_INVALID);
  // Any address other than the default store's will do here: the handle is compared, and a wrong
  // one gives a parameter error although key 1 is valid.
  nvm3_Handle_t* other = reinterpret_cast<nvm3_Handle_t*>(&value);
  EXPECT_EQ(nvm3_writeCounter(other, 1, 1), ECODE_NVM3_ERR_PARAMETER);
  EXPECT_EQ(nvm3_writeCounter(nullptr, 1, 1), ECODE_NVM3_ERR_PARAMETER);
}

TEST_F(Nvm3, TheStoreHoldsFortyKilobytesWithObjectHeaders) {
  // 9 objects of 4092 bytes cost 9 * 4100 = 36900 of 40960 bytes.
  for (uint32_t key = 0; key < 9; ++key) ASSERT_EQ(write(key, pattern(NVM3_MAX_OBJECT_SIZE, key)), ECODE_NVM3_OK);
  // 40960 - 36900 leaves 4060 bytes. Data is rounded up to a multiple of 4, so 4053 takes 4056,
  // plus 8 for the header: 4064, which is 4 too many.
  EXPECT_EQ(write(100, pattern(4053, 1)), ECODE_NVM3_ERR_STORAGE_FULL) << "8 + 4056 is more than what is left";
  // 8 bytes of header and 4 of value bring the rest from 4060 down to 4048.
  EXPECT_EQ(nvm3_writeCounter(h, 101, 0), ECODE_NVM3_OK) << "a counter costs 12 bytes";
  // 4040 + 8 = 4048 uses up the rest, so the next counter finds no room for its 12 bytes.
  EXPECT_EQ(write(102, pattern(4040, 1)), ECODE_NVM3_OK) << "exactly full";
  EXPECT_EQ(nvm3_writeCounter(h, 103, 0), ECODE_NVM3_ERR_STORAGE_FULL);
  // A replacement counts without the object it replaces; a failed write
  // leaves the old object.
  EXPECT_EQ(write(3, pattern(NVM3_MAX_OBJECT_SIZE, 33)), ECODE_NVM3_OK);
  EXPECT_EQ(write(4, pattern(NVM3_MAX_OBJECT_SIZE + 0, 44)), ECODE_NVM3_OK);
  // Without the old object 102 there are 4048 bytes free, but 4044 + 8 = 4052 are needed. The old
  // 4040 bytes must then still read back.
  EXPECT_EQ(write(102, pattern(4044, 1)), ECODE_NVM3_ERR_STORAGE_FULL);
  std::vector<uint8_t> back(4040);
  EXPECT_EQ(nvm3_readData(h, 102, back.data(), back.size()), ECODE_NVM3_OK);
  EXPECT_EQ(back, pattern(4040, 1));
  // Gives back 4092 + 8 = 4100 bytes, far more than the 12 the refused counter needs.
  EXPECT_EQ(nvm3_deleteObject(h, 0), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_writeCounter(h, 103, 0), ECODE_NVM3_OK) << "a delete frees its room";
}

TEST_F(Nvm3, DataAndCountersAreKeptApart) {
  const auto data = pattern(10, 5);
  ASSERT_EQ(write(0x10001, data), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 41), ECODE_NVM3_OK);
  // 7 is a marker that the two refused counter calls must leave in place.
  uint32_t value = 7;
  uint8_t bytes[10] = {};
  EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
  EXPECT_EQ(nvm3_incrementCounter(h, 0x10001, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
  EXPECT_EQ(value, 7u);
  // Asks for 4 bytes, exactly the counter's length, so that only the type can be the reason for
  // the refusal.
  EXPECT_EQ(nvm3_readData(h, 0x87400, bytes, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
  EXPECT_EQ(nvm3_readPartialData(h, 0x87400, bytes, 0, 1), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
  uint32_t type = 9;
  size_t len = 0;
  EXPECT_EQ(nvm3_getObjectInfo(h, 0x10001, &type, &len), ECODE_NVM3_OK);
  EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(nvm3_getObjectInfo(h, 0x87400, &type, &len), ECODE_NVM3_OK);
  EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
  EXPECT_EQ(len, 4u);
  // Neither was changed by the refused calls.
  EXPECT_EQ(nvm3_readData(h, 0x10001, bytes, 10), ECODE_NVM3_OK);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), data);
  EXPECT_EQ(nvm3_incrementCounter(h, 0x87400, &value), ECODE_NVM3_OK);
  // 41 + 1: the refused increment of the other key and the refused reads have not moved this
  // counter.
  EXPECT_EQ(value, 42u);
  // A write makes the key hold what was written, whatever it held before.
  EXPECT_EQ(nvm3_writeCounter(h, 0x10001, 5), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(write(0x87400, data), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_readCounter(h, 0x87400, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
}

// A partial read is allowed while offset + len is at most the object's 200 bytes. A read of 0
// bytes at offset 200 is within it, at 201 it is not. With offset 1 and length SIZE_MAX the sum
// wraps to 0, so a check of the plain sum would let it through.
TEST_F(Nvm3, ReadsWithinTheObjectAndAbsentKeys) {
  const auto data = pattern(200, 3);
  ASSERT_EQ(write(0x875AA, data), ECODE_NVM3_OK);
  struct Case {
    size_t offset, len;
    Ecode_t expected;
  } cases[] = {
      {0, 200, ECODE_NVM3_OK},
      {0, 100, ECODE_NVM3_OK},
      {150, 50, ECODE_NVM3_OK},
      {200, 0, ECODE_NVM3_OK},
      {150, 51, ECODE_NVM3_ERR_READ_DATA_SIZE},
      {201, 0, ECODE_NVM3_ERR_READ_DATA_SIZE},
      {1, SIZE_MAX, ECODE_NVM3_ERR_READ_DATA_SIZE},
  };
  // Larger than the object, so that the byte after a full 200-byte read can still be looked at.
  std::vector<uint8_t> buffer(256, 0xEE);
  for (const Case& c : cases) {
    // Filled again for each case; otherwise bytes from an earlier read could pass for the result
    // of this one.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(nvm3_readPartialData(h, 0x875AA, buffer.data(), c.offset, c.len), c.expected) << c.offset << "+" << c.len;
    if (c.expected == ECODE_NVM3_OK) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.len, data.begin() + c.offset));
      EXPECT_EQ(buffer[c.len], 0xEE) << "nothing beyond the read";
    }
  }
  // A whole read may be shorter than the object (its first bytes), never longer.
  EXPECT_EQ(nvm3_readData(h, 0x875AA, buffer.data(), 100), ECODE_NVM3_OK);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, data.begin()));
  EXPECT_EQ(nvm3_readData(h, 0x875AA, buffer.data(), 201), ECODE_NVM3_ERR_READ_DATA_SIZE);

  // The 9s are markers: a call on an absent key must leave its outputs as they were.
  uint32_t type = 9, value = 9;
  size_t len = 9;
  EXPECT_EQ(nvm3_getObjectInfo(h, 0x875AB, &type, &len), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(type, 9u);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(nvm3_readData(h, 0x875AB, buffer.data(), 1), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(nvm3_readCounter(h, 0x875AB, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(nvm3_incrementCounter(h, 0x875AB, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(nvm3_deleteObject(h, 0x875AB), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(value, 9u);
}

// Starts two below the wrap: the first increment, with no place for its result, gives 0xFFFFFFFF,
// and the second goes to 0 without an error.
TEST_F(Nvm3, CountersIncrementWrapAndTakeANullResult) {
  uint32_t value = 0;
  ASSERT_EQ(nvm3_writeCounter(h, 0x10001, 0xFFFFFFFE), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_incrementCounter(h, 0x10001, nullptr), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(nvm3_incrementCounter(h, 0x10001, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 0u);
}

TEST_F(Nvm3, DeleteAndEraseAll) {
  ASSERT_EQ(write(0x10001, pattern(116, 1)), ECODE_NVM3_OK);
  ASSERT_EQ(write(0x87501, pattern(20, 2)), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 1), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_deleteObject(h, 0x87501), ECODE_NVM3_OK);
  // Three objects were written and one deleted. The host-side view is used so that the count
  // covers the whole store and not just the keys asked for.
  EXPECT_EQ(sim::nvm3_host_objects().size(), 2u);
  EXPECT_EQ(nvm3_eraseAll(h), ECODE_NVM3_OK);
  EXPECT_TRUE(sim::nvm3_host_objects().empty());
  EXPECT_EQ(nvm3_eraseAll(h), ECODE_NVM3_OK) << "an empty store erases too";
}

TEST_F(Nvm3, EveryCallRunsInsideOneLockBeginAndEndAlsoWhenItFails) {
  uint8_t byte = 0;
  uint32_t value = 0, type = 0;
  size_t len = 0;
  // Key 1 does not exist yet, so the first calls fail on the key; the counter written below then
  // lets increment and delete succeed, while the partial read fails on the type.
  nvm3_getObjectInfo(h, 1, &type, &len);
  nvm3_readData(h, 1, &byte, 1);
  nvm3_writeData(h, 0x100000, &byte, 1);
  nvm3_readCounter(h, 1, &value);
  nvm3_writeCounter(h, 1, 1);
  nvm3_incrementCounter(h, 1, &value);
  nvm3_readPartialData(h, 1, &byte, 0, 1);
  nvm3_deleteObject(h, 1);
  // An injected failure must also pass through the lock hooks, not return ahead of them.
  sim::nvm3_fail("nvm3_eraseAll", ECODE_NVM3_ERR_WRITE_FAILED, 1);
  nvm3_eraseAll(h);
  nvm3_initDefault();
  // Nine store calls and the repeated open make 10. The fixture's teardown adds that each begin
  // had its end and that none was nested.
  EXPECT_EQ(g_lock_begins, 10);
}

TEST_F(Nvm3, FaultsReturnTheirStatusForCountCallsAndTheLogRecordsEveryCall) {
  // The log is compared as a whole below, so it has to start with this test's own calls.
  sim::nvm3_clear_calls();
  uint8_t byte = 7;
  // The count is used up by calls of that name: two writes fail and the third goes through.
  sim::nvm3_fail("nvm3_writeData", ECODE_NVM3_ERR_STORAGE_FULL, 2);
  EXPECT_EQ(nvm3_writeData(h, 0x10001, &byte, 1), ECODE_NVM3_ERR_STORAGE_FULL);
  EXPECT_EQ(nvm3_writeData(h, 0x10001, &byte, 1), ECODE_NVM3_ERR_STORAGE_FULL);
  uint32_t type = 0;
  size_t len = 0;
  EXPECT_EQ(nvm3_getObjectInfo(h, 0x10001, &type, &len), ECODE_NVM3_ERR_KEY_NOT_FOUND)
      << "a failed call stores nothing";
  EXPECT_EQ(nvm3_writeData(h, 0x10001, &byte, 1), ECODE_NVM3_OK);
  sim::nvm3_fail("nvm3_readCounter", 0x1234, 5);
  // Replaces the five failures just set up; 0x1234 must therefore not show up in the read below.
  sim::nvm3_fail("nvm3_readCounter", 0x1234, 0);
  uint32_t value = 0;
  EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER)
      << "count 0 removes the fault";
  // Calls that failed through injection are logged like the others, with key, length and the
  // status they returned.
  const std::vector<std::string> expected = {
      "nvm3_writeData(key=0x10001,len=1)=0xE0009", "nvm3_writeData(key=0x10001,len=1)=0xE0009",
      "nvm3_getObjectInfo(key=0x10001)=0xE0004",   "nvm3_writeData(key=0x10001,len=1)=0x0",
      "nvm3_readCounter(key=0x10001)=0xE0006",
  };
  EXPECT_EQ(sim::nvm3_calls(), expected);
  sim::nvm3_fail("nvm3_initDefault", ECODE_NVM3_ERR_WRITE_FAILED, 1);
  sim::nvm3_reset();
  EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK) << "a reset forgets faults";
  // The name check knows the store's calls, but the lock hooks are not among them, so no fault can
  // be set on those.
  EXPECT_TRUE(sim::nvm3_is_call("nvm3_eraseAll"));
  EXPECT_FALSE(sim::nvm3_is_call("nvm3_lockBegin"));
}

TEST_F(Nvm3, AStateFolderKeepsTheStoreByteForByteAcrossAReset) {
  // The fixture opened the store before this folder existed, so the store is reset and opened
  // again to start from the folder.
  StateDir dir;
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  // The sizes cover an ordinary object, one with no data and the largest allowed. The empty one
  // must come back as present, not vanish.
  const auto bond = pattern(116, 9), empty = pattern(0, 0), big = pattern(NVM3_MAX_OBJECT_SIZE, 4);
  ASSERT_EQ(write(0x10001, bond), ECODE_NVM3_OK);
  ASSERT_EQ(write(0x87300, empty), ECODE_NVM3_OK);
  ASSERT_EQ(write(0x875FF, big), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 0xA5A5A5A5), ECODE_NVM3_OK);
  const sim::Nvm3Objects before = sim::nvm3_host_objects();
  // Reads the file while the store is still open, so nothing may be waiting for a later flush.
  EXPECT_EQ(sim::nvm3_load_file(dir.file()), before) << "every change is in the file when the call returns";

  // Stands for a restart: the objects in memory are dropped, and the open can get them only from
  // the file.
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  EXPECT_EQ(sim::nvm3_host_objects(), before);
  std::vector<uint8_t> back(NVM3_MAX_OBJECT_SIZE);
  ASSERT_EQ(nvm3_readData(h, 0x875FF, back.data(), back.size()), ECODE_NVM3_OK);
  EXPECT_EQ(back, big);
  uint32_t value = 0;
  ASSERT_EQ(nvm3_readCounter(h, 0x87400, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 0xA5A5A5A5u);
  ASSERT_EQ(nvm3_eraseAll(h), ECODE_NVM3_OK);
  EXPECT_TRUE(sim::nvm3_load_file(dir.file()).empty());
}

TEST_F(Nvm3, WithoutAStateFolderNothingReachesTheDisk) {
  ASSERT_EQ(write(1, pattern(4, 1)), ECODE_NVM3_OK);
  // An empty path is how the store is told that there is no file to keep.
  EXPECT_EQ(sim::state_path("nvm3.bin"), "");
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  EXPECT_TRUE(sim::nvm3_host_objects().empty()) << "a fresh device";
}

TEST_F(Nvm3, AFileThatCannotBeWrittenFailsTheCallAndKeepsTheOldObject) {
  StateDir dir;
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  ASSERT_EQ(write(1, pattern(4, 1)), ECODE_NVM3_OK);
  // Points the open store at a subfolder that does not exist. The objects stay in memory, but the
  // file can no longer be written.
  sim::set_state_dir(dir.path + "/gone");
  EXPECT_EQ(write(1, pattern(4, 2)), ECODE_NVM3_ERR_WRITE_FAILED);
  EXPECT_EQ(nvm3_writeCounter(h, 2, 1), ECODE_NVM3_ERR_WRITE_FAILED);
  // The folder comes back before the check, and what is read is the value from before the failed
  // write. The new counter 2 must not exist either: a change counts only once its file is written.
  sim::set_state_dir(dir.path);
  auto object = sim::nvm3_host_read(1);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->data, pattern(4, 1));
  EXPECT_FALSE(sim::nvm3_host_read(2));
}

// A store file of several objects and where each lies in it (its header,
// data and check value), in key order after the file's 16-byte header.
struct StoreFile {
  // With 20 bytes around each object's data, the records start at bytes 16, 152, 172 and 196, and
  // the file ends at 217.
  sim::Nvm3Objects objects = {{0x10001, {NVM3_OBJECTTYPE_DATA, pattern(116, 1)}},
                              {0x87300, {NVM3_OBJECTTYPE_DATA, {}}},
                              {0x87400, {NVM3_OBJECTTYPE_COUNTER, {1, 2, 3, 4}}},
                              {0x87501, {NVM3_OBJECTTYPE_DATA, pattern(1, 5)}}};
  // Built from `objects`, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  std::vector<uint8_t> bytes = sim::nvm3_encode(objects);
  // The key of the object that holds byte `at`; 0 in the file's header.
  uint32_t key_at(size_t at) const {
    size_t start = 16;
    for (const auto& [key, object] : objects) {
      // Moves `start` to the end of this object's record, so the first record whose end lies
      // beyond `at` is the one that holds it. For byte 160 the ends are 152 and then 172, which
      // gives key 0x87300.
      start += 20 + object.data.size();
      // A byte of the file's header also lies before the first record's end, so it is told apart
      // here.
      if (at < start) return at < 16 ? 0 : key;
    }
    return 0;
  }
  // Every object of `back` is one of ours, unchanged; the count of ours it lacks.
  size_t lost(const sim::Nvm3Objects& back) const {
    for (const auto& [key, object] : back) {
      EXPECT_TRUE(objects.count(key) == 1 && objects.at(key) == object) << std::hex << key;
    }
    // Relies on `back` holding nothing but our objects, as checked above; with more of them than
    // ours the subtraction would wrap.
    return objects.size() - back.size();
  }
};

// Upper-case digits without padding, as in the store's own messages: 0x87300 gives "0x87300". The
// longest result, with eight digits, fits the buffer.
std::string hex_key(uint32_t key) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", key);
  return text;
}

TEST(Nvm3File, EncodingRoundTripsInTheCurrentFormat) {
  StoreFile file;
  EXPECT_EQ(file.bytes.size(), 16 + 4 * 20 + 116 + 0 + 4 + 1u);
  EXPECT_EQ(file.bytes[4], 2) << "format version";
  sim::Nvm3Objects back;
  std::string error;
  std::vector<std::string> dropped;
  ASSERT_TRUE(sim::nvm3_decode(file.bytes, &back, &error, &dropped)) << error;
  EXPECT_EQ(back, file.objects);
  EXPECT_TRUE(dropped.empty());
}

// Each object is checked on its own: every single flipped bit costs exactly
// the object it hits, named by its key, and no object comes back changed; a
// hit on the file's own header refuses the file.
TEST(Nvm3File, EveryFlippedBitCostsOnlyTheObjectItHits) {
  StoreFile file;
  // 217 bytes give 1736 bits, of which the first 128 are in the file's header.
  for (size_t bit = 0; bit < file.bytes.size() * 8; ++bit) {
    auto damaged = file.bytes;
    // Bit 37, for example, is in byte 4 and flips the mask 0x20 there.
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    sim::Nvm3Objects back;
    std::string error;
    std::vector<std::string> dropped;
    const bool read = sim::nvm3_decode(damaged, &back, &error, &dropped);
    const uint32_t key = file.key_at(bit / 8);
    if (key == 0) {
      EXPECT_FALSE(read) << "bit " << bit;
      // The first four bytes identify the file type and are judged first. Damage in the other
      // twelve, the version byte among them, is reported as a damaged header.
      EXPECT_EQ(error, bit < 32 ? "not an NVM3 store file" : "its header is damaged") << "bit " << bit;
      continue;
    }
    ASSERT_TRUE(read) << "bit " << bit << ": " << error;
    EXPECT_EQ(file.lost(back), 1u) << "bit " << bit;
    EXPECT_EQ(back.count(key), 0u) << "bit " << bit;
    // Compares the whole list, so a second line about an undamaged neighbour would fail as well.
    EXPECT_EQ(dropped, std::vector<std::string>{"object " + hex_key(key) + " is damaged and was dropped"})
        << "bit " << bit;
  }
}

// A file cut anywhere keeps every object before the cut; a byte lost or added
// inside the file costs the object it is in and no other.
TEST(Nvm3File, ACutOrAByteLostOrAddedCostsOnlyTheObjectsItHits) {
  StoreFile file;
  for (size_t at = 0; at < file.bytes.size(); ++at) {
    sim::Nvm3Objects back;
    std::string error;
    std::vector<std::string> dropped;
    const std::vector<uint8_t> cut(file.bytes.begin(), file.bytes.begin() + static_cast<long>(at));
    const bool read = sim::nvm3_decode(cut, &back, &error, &dropped);
    // From 16 bytes on the file's header is complete and the file is accepted, even with no object
    // left in it.
    EXPECT_EQ(read, at >= 16) << "cut at " << at << ": " << error;
    if (read) {
      size_t whole = 0;  // the objects that end before the cut
      for (size_t end = 16; const auto& [key, object] : file.objects) {
        end += 20 + object.data.size();
        // An object ending exactly at the cut is whole: a cut at 152 keeps the first object and
        // loses three, and a cut at 151 loses all four.
        whole += end <= at ? 1 : 0;
      }
      EXPECT_EQ(file.lost(back), file.objects.size() - whole) << "cut at " << at;
      // Holds for a cut between two records as well, where no object is half there: the missing
      // ones still have to be reported.
      EXPECT_FALSE(dropped.empty()) << "cut at " << at;
    }
    // Shifting bytes inside the file's header is left out; the checks below are about finding the
    // next object after a damaged one.
    if (at < 16) continue;
    for (bool add : {false, true}) {
      auto moved = file.bytes;
      if (add) {
        moved.insert(moved.begin() + static_cast<long>(at), 0x5A);
      } else {
        moved.erase(moved.begin() + static_cast<long>(at));
      }
      ASSERT_TRUE(sim::nvm3_decode(moved, &back, &error, &dropped)) << at << ": " << error;
      // Called for its check that no object came back altered; the count is not used, because the
      // object that was hit is left out of the comparison below.
      file.lost(back);
      for (const auto& [key, object] : file.objects) {
        // The objects after the changed place have all moved by one byte, so decoding must find
        // them again away from their expected offsets.
        if (key != file.key_at(at)) {
          EXPECT_EQ(back.count(key), 1u) << (add ? "added at " : "lost at ") << at;
        }
      }
      EXPECT_FALSE(dropped.empty());
    }
  }
}

// A file of the first format (without checks of its own per object) is read
// as it is, and the next change writes the current format.
TEST(Nvm3File, TheFirstFormatIsStillReadAndRefusedWhenDamaged) {
  const std::string hex =
      "4E564D3301000000030000000100010000000000030000000102030073080000"
      "000000000000000074080001000000040000002A0000003DF62D74";
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const sim::Nvm3Objects expected = {{0x10001, {NVM3_OBJECTTYPE_DATA, {1, 2, 3}}},
                                     {0x87300, {NVM3_OBJECTTYPE_DATA, {}}},
                                     {0x87400, {NVM3_OBJECTTYPE_COUNTER, {42, 0, 0, 0}}}};
  sim::Nvm3Objects back;
  std::string error;
  // Passes no list for dropped objects: this format has one check for the whole file, so it is
  // read completely or refused.
  ASSERT_TRUE(sim::nvm3_decode(bytes, &back, &error)) << error;
  EXPECT_EQ(back, expected);
  // Flipping the same bit a second time, after the check, restores the byte for the part that
  // follows.
  bytes[20] ^= 0x01;
  EXPECT_FALSE(sim::nvm3_decode(bytes, &back, &error));
  EXPECT_EQ(error, "check sum mismatch");
  bytes[20] ^= 0x01;

  StateDir dir;
  // The file must be in place before the reset and open, as opening is what reads it.
  ASSERT_TRUE(sim::state_file_write(dir.file(), bytes.data(), bytes.size(), &error));
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  EXPECT_EQ(sim::nvm3_host_objects(), expected);
  // Replaces an existing counter, so the rewritten file must still hold three objects, including
  // the two that were not touched.
  ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 43), ECODE_NVM3_OK);
  auto now = sim::state_file_read(dir.file());
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)[4], 2) << "the current format";
  EXPECT_EQ(sim::nvm3_load_file(dir.file()).size(), 3u);
}

// The board's damage of one object: it is gone at once, with a line naming
// it, and at every later start until the store is written again; the others
// stay.
TEST(Nvm3File, ADamagedObjectIsDroppedWithALineNamingItsKey) {
  StateDir dir;
  sim::nvm3_reset();
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  StoreFile file;
  // Fills the open store through the host side, so that a file with these objects exists before
  // one of them is damaged.
  for (const auto& [key, object] : file.objects) ASSERT_EQ(sim::nvm3_host_write(key, object), ECODE_NVM3_OK);
  EXPECT_EQ(sim::nvm3_host_damage(0x4242), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  // The capture starts right before the damage, so the exact comparison covers this one message
  // and nothing printed earlier.
  testing::internal::CaptureStderr();
  ASSERT_EQ(sim::nvm3_host_damage(0x87300), ECODE_NVM3_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "firmware: the NVM3 store file " + dir.file() + ": object 0x87300 is damaged and was dropped\n");
  uint32_t type = 0;
  size_t len = 0;
  EXPECT_EQ(nvm3_getObjectInfo(h, 0x87300, &type, &len), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  auto expected = file.objects;
  expected.erase(0x87300);
  EXPECT_EQ(sim::nvm3_host_objects(), expected);

  // A restart: the damage must be in the file itself and not only in memory, so loading it names
  // the object again.
  sim::nvm3_reset();
  testing::internal::CaptureStderr();
  std::string error;
  ASSERT_TRUE(sim::nvm3_load(&error)) << error;
  EXPECT_NE(testing::internal::GetCapturedStderr().find("object 0x87300 is damaged and was dropped"),
            std::string::npos);
  ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
  EXPECT_EQ(sim::nvm3_host_objects(), expected);
  // A change to another object rewrites the file from the objects in memory, where the damaged one
  // is already missing.
  ASSERT_EQ(nvm3_writeCounter(h, 0x87400, 7), ECODE_NVM3_OK);
  testing::internal::CaptureStderr();
  sim::nvm3_load_file(dir.file());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the next write leaves the damaged object out";
}

TEST(Nvm3FileDeathTest, ADamagedStoreFileStopsTheSimulationWithItsName) {
  StateDir dir;
  // Has the right first four bytes but is shorter than the 16-byte header, so the file is refused
  // as a whole instead of losing single objects.
  const uint8_t junk[] = {'N', 'V', 'M', '3', 0, 0};
  std::string error;
  ASSERT_TRUE(sim::state_file_write(dir.file(), junk, sizeof junk, &error));
  // The load runs in a child process, whose end and error text are checked; this process goes on
  // and removes the folder.
  EXPECT_DEATH(sim::nvm3_load_file(dir.file()), "the NVM3 store file .*nvm3.bin is damaged");
}

}  // namespace
