// The "nvm_test" tool: the NVM service by hand. Keys are typed in decimal and
// shown in hexadecimal.
#include "nvm_test/nvm_test.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cli/cli_args.h"
#include "nvm/nvm.h"
#include "tool_kit/tool_kit.h"
#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/vexu_string.h"

namespace {

// A nested shell offers commands to read, write, delete and erase NVM objects, plus a self-test on
// two keys of its own. The app object holds the opened NVM record and reaches each command as its
// context, so it is made before the shell opens and freed after it closes. Commands check their
// arguments first, then call the service and print one result line. This limit, in bytes, bounds
// the stack buffers of both read and write.
constexpr size_t kMaxData = 100;
// 11 characters and the terminating zero.
constexpr char kTestText[12] = "nvm_test ok";
constexpr uint32_t kTestDataKey = NvmKeyNvmTestData;
// Not the BLE bond's key: the test must leave every other user's objects alone.
constexpr uint32_t kTestCounterKey = NvmKeyNvmTestCounter;

constexpr ToolCommand kCommands[] = {
    {"read", nvm_test_read_command}, {"write", nvm_test_write_command}, {"del", nvm_test_del_command},
    {"test", nvm_test_test_command}, {"erase", nvm_test_erase_command},
};

// Each command gets its service through here. The context is the app given when the commands were
// added, so it must not be null.
Nvm* nvm_of(void* context) {
  vexu_assert(context != NULL);
  return static_cast<NvmTestApp*>(context)->nvm;
}

// Takes the key off the front of args, which leaves the data as the next word for the write
// command. On failure *key is untouched. A typed 16 is later shown as 0x10.
bool read_key(VexuString* args, uint32_t* key) {
  int value = 0;
  if (!args_read_int_and_trim(args, &value)) return false;
  *key = static_cast<uint32_t>(value);
  return true;
}

// Counter steps of the test: false (after its line) ends the test.
bool counter_is(Nvm* nvm, uint32_t expected) {
  uint32_t value = 0;
  if (!nvm_read_counter(nvm, kTestCounterKey, &value)) {
    printf("Failed to read counter 0x%X\r\n", (unsigned)kTestCounterKey);
    return false;
  }
  if (value != expected) {
    printf("Counter 0x%X: %lu != %lu\r\n", (unsigned)kTestCounterKey, (unsigned long)value, (unsigned long)expected);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void nvm_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  NvmTestApp* app = nvm_test_app_alloc();
  ToolShell tool;
  // stack: @shell-motd += nvm_test_motd
  tool_shell_open(&tool, pipe, nvm_test_motd, "nvm_test");
  // The commands keep using app until the shell has been joined, so it must not be freed earlier.
  tool_shell_add_commands(&tool, kCommands, app);
  tool_shell_start(&tool);
  tool_shell_join(&tool);
  tool_shell_close(&tool);
  nvm_test_app_free(app);
}

NvmTestApp* nvm_test_app_alloc(void) {
  auto* app = static_cast<NvmTestApp*>(pvPortMalloc(sizeof(NvmTestApp)));
  app->nvm = static_cast<Nvm*>(vexu_record_open(RECORD_NVM));
  return app;
}

void nvm_test_app_free(NvmTestApp* app) {
  vexu_check(app != NULL);
  // The app's nvm pointer must not be used once the record is closed; the app itself is freed
  // right after.
  vexu_record_close(RECORD_NVM);
  vPortFree(app);
}

void nvm_test_motd(void* context) {
  (void)context;
  puts("\r\n+----------------------------+\r");
  puts("| Welcome to nvm test shell! |\r");
  puts("+----------------------------+\r\n\r");
  puts("Read the manual: " NVM_TEST_MANUAL_URL_1 "\r");
  puts("Read the manual: " NVM_TEST_MANUAL_URL_2 "\r");
}

void nvm_test_read_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  Nvm* nvm = nvm_of(context);
  uint32_t key = 0;
  if (!read_key(args, &key)) {
    puts("Usage: read <key>\r");
    return;
  }
  size_t length = 0;
  // One call tells whether the key exists and how long its object is, so a missing key gets a
  // different message from a failed read.
  if (!nvm_exists(nvm, key, &length)) {
    printf("Failed to find key 0x%lX\r\n", (unsigned long)key);
    return;
  }
  // Keeps the read within the buffer: of a 250-byte object the first 100 bytes are read, and the
  // line says 100.
  if (length > kMaxData) length = kMaxData;
  uint8_t data[kMaxData];
  // The first bytes of a longer object.
  if (!nvm_read_partial(nvm, key, data, 0, length)) {
    printf("Failed to read %zu bytes from key 0x%lX\r\n", length, (unsigned long)key);
    return;
  }
  printf("Read %zu bytes: ", length);
  // Two digits a byte, so that the text reads back unambiguously (and can be
  // written again as it is).
  for (size_t i = 0; i < length; ++i) printf("%02X", data[i]);
  printf("\r\n");
}

void nvm_test_write_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  Nvm* nvm = nvm_of(context);
  uint32_t key = 0;
  // A missing key gives 0 digits, so it ends in the same usage line as missing data.
  const size_t digits = read_key(args, &key) ? args_get_first_word_length(args) : 0;
  // Two digits make a byte: "0A1" has three and is refused, "0A1B" gives two bytes.
  if (digits < 2 || digits % 2 != 0) {
    puts("Usage: write <key> <hex data>\r");
    return;
  }
  const size_t length = digits / 2;
  // Must come before the digits are converted, because the buffer has room for 100 bytes, that is
  // 200 digits.
  if (length > kMaxData) {
    printf("Data too long: %zu > %lu\r\n", length, (unsigned long)kMaxData);
    return;
  }
  uint8_t data[kMaxData];
  // Data that does not parse as hexadecimal ends here, before anything is written.
  if (!args_read_hex_bytes(args, data, length)) {
    puts("Usage: write <key> <hex data>\r");
    return;
  }
  if (nvm_write(nvm, key, data, length)) {
    printf("Wrote %zu bytes to key 0x%lX\r\n", length, (unsigned long)key);
  } else {
    printf("Failed to write %zu bytes to key 0x%lX\r\n", length, (unsigned long)key);
  }
}

void nvm_test_del_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  Nvm* nvm = nvm_of(context);
  uint32_t key = 0;
  if (!read_key(args, &key)) {
    puts("Usage: del <key>\r");
    return;
  }
  // Asked first so that an unknown key and a failed delete can be told apart. No length is wanted,
  // hence NULL.
  if (!nvm_exists(nvm, key, NULL)) {
    printf("Failed to find key 0x%lX\r\n", (unsigned long)key);
    return;
  }
  if (nvm_delete(nvm, key)) {
    printf("Deleted key 0x%lX\r\n", (unsigned long)key);
  } else {
    printf("Failed to delete key 0x%lX\r\n", (unsigned long)key);
  }
}

// Tests an object first and a counter second. A failure with the object does not keep the counter
// from being tested, but a failed counter step ends the command, since the later values build on
// it.
void nvm_test_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  Nvm* nvm = nvm_of(context);
  char read_back[sizeof kTestText];

  // The chain stops at the first step that fails and prints that one line. The terminating zero is
  // written and compared too, 12 bytes in all.
  if (!nvm_write(nvm, kTestDataKey, kTestText, sizeof kTestText)) {
    printf("Failed to write data to key 0x%X\r\n", (unsigned)kTestDataKey);
  } else if (!nvm_read(nvm, kTestDataKey, read_back, sizeof read_back)) {
    printf("Failed to read data from key 0x%X\r\n", (unsigned)kTestDataKey);
  } else if (memcmp(read_back, kTestText, sizeof kTestText) != 0) {
    printf("Data mismatch at key 0x%X\r\n", (unsigned)kTestDataKey);
  } else {
    printf("Write/read key 0x%X OK\r\n", (unsigned)kTestDataKey);
  }

  // Runs whatever the result above, so the test object is removed if it was written.
  if (!nvm_delete(nvm, kTestDataKey)) {
    // Here a successful read is the error: the object must be gone after the delete.
    printf("Failed to delete key 0x%X\r\n", (unsigned)kTestDataKey);
  } else if (nvm_read(nvm, kTestDataKey, read_back, sizeof read_back)) {
    printf("Data read from key 0x%X after delete\r\n", (unsigned)kTestDataKey);
  } else {
    printf("Delete key 0x%X OK\r\n", (unsigned)kTestDataKey);
  }

  // Starting from a written 5 makes the outcome independent of earlier runs. The counter is not
  // deleted afterwards and stays at 7 when the test passes.
  if (!nvm_write_counter(nvm, kTestCounterKey, 5)) {
    printf("Failed to write counter 0x%X\r\n", (unsigned)kTestCounterKey);
    return;
  }
  if (!counter_is(nvm, 5)) return;
  // Each increment is read back on its own, 5 to 6 and then 6 to 7, so a step that is lost or
  // counted twice shows at once.
  for (uint32_t expected : {6u, 7u}) {
    if (!nvm_increment_counter(nvm, kTestCounterKey, NULL)) {
      printf("Failed to increment counter 0x%X\r\n", (unsigned)kTestCounterKey);
      return;
    }
    if (!counter_is(nvm, expected)) return;
  }
  printf("Counter 0x%X OK\r\n", (unsigned)kTestCounterKey);
}

// Erases at once, without asking, and is not limited to the test's keys: the objects of other NVM
// users go as well.
void nvm_test_erase_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)pipe;
  (void)args;
  Nvm* nvm = nvm_of(context);
  puts("Erasing nvm storage...\r");
  puts(nvm_erase_all(nvm) ? "Successfully erased nvm storage\r" : "Failed to erase nvm storage\r");
}

}  // extern "C"
