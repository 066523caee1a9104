// libFuzzer target: the text parsers of the toolbox and of the commands'
// argument readers: strict integer parsing in every width and base,
// hexadecimal text to bytes, and the readers that take words, numbers and
// hex bytes off a command's argument text.
//
// Input: one byte that picks the base (0, 2, 8, 10, 16 or 36) and the byte
// count of the hex readers (0-15), then the text.
//
// Besides crashes, the target checks what the headers promise: a parse that
// succeeds leaves `end` inside the text and a value within the type's range,
// agrees with strtoll on plain decimal text, and reads back the value it
// printed; a failed parse writes nothing; hex conversion agrees with a
// decoding of its own; a reader that fails leaves the argument text as it
// was.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "cli/cli_args.h"
#include "fuzz_runtime.h"
#include "toolbox_r39/hex.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/vexu_string.h"

namespace {

template <typename T>
using Parser = StrintParseError (*)(const char*, char**, T*, uint8_t);

template <typename T>
void check_parse(Parser<T> parse, const char* name, const std::string& text, uint8_t base) {
  const char* str = text.c_str();
  constexpr T kSentinel = static_cast<T>(0x5A);
  T value = kSentinel;
  char* end = reinterpret_cast<char*>(&value);  // any non-text address
  char* const untouched = end;
  const StrintParseError error = parse(str, &end, &value, base);
  if (error != StrintParseNoError) {
    if (value != kSentinel || end != untouched) fuzz_runtime::fail("%s wrote its outputs on error %d", name, error);
    return;
  }
  if (end <= str || end > str + text.size()) fuzz_runtime::fail("%s: end outside the text", name);

  // Plain decimal text: as the C library reads it.
  if (base == 10 || base == 0) {
    const char* p = str;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p >= '1' && *p <= '9') {
      errno = 0;
      char* c_end = nullptr;
      const long long reference = strtoll(str, &c_end, 10);
      if (errno == 0 && (reference != static_cast<long long>(value) || c_end != end)) {
        fuzz_runtime::fail("%s read %lld (%zu chars), strtoll %lld (%zu chars)", name, static_cast<long long>(value),
                           static_cast<size_t>(end - str), reference, static_cast<size_t>(c_end - str));
      }
    }
  }

  // The value printed in decimal reads back as the same value.
  const std::string printed = std::to_string(static_cast<long long>(value));
  T again = kSentinel;
  char* again_end = nullptr;
  if (parse(printed.c_str(), &again_end, &again, 10) != StrintParseNoError || again != value ||
      again_end != printed.c_str() + printed.size()) {
    fuzz_runtime::fail("%s: \"%s\" does not read back", name, printed.c_str());
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void check_hex(const std::string& text, size_t count) {
  VexuString* string = vexu_string_alloc_set_str(text.c_str());
  uint8_t bytes[16];
  memset(bytes, 0xEE, sizeof bytes);
  size_t written = 99;
  const bool ok = hex_string_to_bytes(string, bytes, count, &written);

  const size_t length = vexu_string_size(string);  // up to the first NUL
  const size_t pairs = std::min(count, length / 2);
  size_t expected = 0;
  while (expected < pairs && hex_value(text[2 * expected]) >= 0 && hex_value(text[2 * expected + 1]) >= 0) {
    ++expected;
  }
  if (written != expected || ok != (pairs > 0 && expected == pairs)) {
    fuzz_runtime::fail("hex_string_to_bytes: %zu bytes and %d, expected %zu and %d", written, ok, expected,
                       pairs > 0 && expected == pairs);
  }
  for (size_t i = 0; i < sizeof bytes; ++i) {
    const int want = i < expected ? hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]) : 0xEE;
    if (bytes[i] != want) fuzz_runtime::fail("hex_string_to_bytes: byte %zu is 0x%02X", i, bytes[i]);
  }
  vexu_string_free(string);
}

// A reader that fails leaves the argument text as it was.
void check_readers(const std::string& text, size_t count) {
  VexuString* args = vexu_string_alloc_set_str(text.c_str());
  VexuString* before = vexu_string_alloc();
  VexuString* word = vexu_string_alloc();
  uint8_t bytes[16];
  for (int round = 0; round < 4 && !vexu_string_empty(args); ++round) {
    if (args_get_first_word_length(args) > vexu_string_size(args)) fuzz_runtime::fail("first word past the text");
    vexu_string_set(before, args);
    int value = 0;
    if (!args_read_int_and_trim(args, &value) && !vexu_string_equal(args, before)) {
      fuzz_runtime::fail("args_read_int_and_trim failed and changed the text");
    }
    (void)args_read_hex_bytes(args, bytes, count);
    vexu_string_set(before, args);
    if (!args_read_string_and_trim(args, word) && !vexu_string_equal(args, before)) {
      fuzz_runtime::fail("args_read_string_and_trim failed and changed the text");
    }
  }
  vexu_string_free(word);
  vexu_string_free(before);
  vexu_string_free(args);
}

void run_input(const uint8_t* data, size_t size) {
  if (size == 0) return;
  static constexpr uint8_t kBases[] = {0, 2, 8, 10, 16, 36};
  const uint8_t base = kBases[data[0] % 6];
  const size_t count = (data[0] >> 4) & 0x0F;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string cstr = text.substr(0, text.find('\0'));

  check_parse<uint32_t>(strint_to_uint32, "strint_to_uint32", cstr, base);
  check_parse<int32_t>(strint_to_int32, "strint_to_int32", cstr, base);
  check_parse<uint16_t>(strint_to_uint16, "strint_to_uint16", cstr, base);
  check_parse<uint8_t>(strint_to_uint8, "strint_to_uint8", cstr, base);
  check_parse<int8_t>(strint_to_int8, "strint_to_int8", cstr, base);
  check_hex(cstr, count);
  check_readers(cstr, count);
}

}  // namespace

void fuzz_target_setup() {}

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
