// Board words for the NVM3 store: faults on demand, the log of the
// firmware's calls, and test access to the objects.
//
// `nvm3 write`, `nvm3 counter` and `nvm3 read` are a test hook: they reach the
// store directly, as a flash programmer would, not through the firmware's NVM
// service and its lock. A write is in the state folder when the word answers
// "ok", exactly as a firmware write is when its call returns. `nvm3 damage`
// flips a bit of one stored object, as a fault of the flash would.
#include <cstdio>
#include <string>

#include "board_words.h"
#include "nvm3.h"
#include "sim/nvm3.h"

namespace board {
namespace {

constexpr const char* kUsage =
    "nvm3 fail CALL STATUS [COUNT]|calls?|clear-calls|objects?|read KEY|write KEY HEX|counter KEY VALUE|"
    "fail-nth N STATUS|fail-nth?|damage KEY";

struct NamedStatus {
  const char* name;
  uint32_t value;
};
// The names `fail` and `fail-nth` accept for a status; one that is not listed can still be given
// as a number.
constexpr NamedStatus kStatuses[] = {
    {"ECODE_NVM3_OK", ECODE_NVM3_OK},
    {"ECODE_NVM3_ERR_NOT_OPENED", ECODE_NVM3_ERR_NOT_OPENED},
    {"ECODE_NVM3_ERR_PARAMETER", ECODE_NVM3_ERR_PARAMETER},
    {"ECODE_NVM3_ERR_KEY_INVALID", ECODE_NVM3_ERR_KEY_INVALID},
    {"ECODE_NVM3_ERR_KEY_NOT_FOUND", ECODE_NVM3_ERR_KEY_NOT_FOUND},
    {"ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA", ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
    {"ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER", ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
    {"ECODE_NVM3_ERR_READ_DATA_SIZE", ECODE_NVM3_ERR_READ_DATA_SIZE},
    {"ECODE_NVM3_ERR_WRITE_DATA_SIZE", ECODE_NVM3_ERR_WRITE_DATA_SIZE},
    {"ECODE_NVM3_ERR_STORAGE_FULL", ECODE_NVM3_ERR_STORAGE_FULL},
    {"ECODE_NVM3_ERR_WRITE_FAILED", ECODE_NVM3_ERR_WRITE_FAILED},
};

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The range is checked on the 64-bit value before the cast, so 0x100000000 is refused instead of
// turning into 0, and so is -1.
bool parse_u32(const std::string& s, uint32_t* out) {
  int64_t n = 0;
  if (!parse_in_range(s, 0, UINT32_MAX, &n)) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// Names match exactly, case included. Whatever matches none is tried as a number.
bool parse_status(const std::string& s, uint32_t* out) {
  for (const NamedStatus& status : kStatuses) {
    if (s == status.name) {
      *out = status.value;
      return true;
    }
  }
  return parse_u32(s, out);
}

// Takes two digits a byte, in either case: "0aFF" gives 0x0A, 0xFF. On failure `out` may keep the
// bytes before the bad pair, so callers must not use it then.
bool parse_hex_bytes(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned byte = 0;
    // Both characters are tested first because %2x is content with one digit: "1g" would be read
    // as 1.
    if (!isxdigit(static_cast<unsigned char>(s[i])) || !isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        sscanf(s.substr(i, 2).c_str(), "%2x", &byte) != 1) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Two digits and the terminating NUL.
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// Least significant byte first: 01 02 00 00 gives 0x201, or 513. The object must hold at least
// four bytes, which is what `write` stores for a counter. Widening each byte before the shift
// keeps the top one out of an int's sign bit.
uint32_t counter_value(const sim::Nvm3Object& object) {
  const auto& d = object.data;
  return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

std::string fail(const Words& w) {
  if (w.size() != 4 && w.size() != 5) return "error nvm3 fail takes CALL STATUS [COUNT]";
  // The "nvm3_" prefix is optional in CALL; it is added when absent, so both spellings reach the
  // simulator as the same name.
  const std::string call = w[2].rfind("nvm3_", 0) == 0 ? w[2] : "nvm3_" + w[2];
  if (!sim::nvm3_is_call(call)) return "error unknown NVM3 call '" + w[2] + "'";
  uint32_t status = 0;
  if (!parse_status(w[3], &status)) return "error unknown NVM3 status '" + w[3] + "'";
  // Without COUNT the fault is asked for once.
  uint32_t count = 1;
  if (w.size() == 5 && !parse_u32(w[4], &count)) return "error nvm3 fail COUNT must be a number";
  sim::nvm3_fail(call, status, count);
  return "ok";
}

std::string fail_nth(const Words& w) {
  uint32_t n = 0, status = 0;
  // The word count is tested before w[2] is touched; the order of the || operands matters.
  if (w.size() != 4 || !parse_u32(w[2], &n)) return "error nvm3 fail-nth takes N STATUS";
  if (!parse_status(w[3], &status)) return "error unknown NVM3 status '" + w[3] + "'";
  sim::nvm3_fail_nth(n, status);
  return "ok";
}

std::string calls() {
  std::string text = "nvm3 calls";
  // The first entry follows a space and later ones "; ", giving "nvm3 calls A; B". With nothing
  // logged the answer is the bare heading.
  const char* separator = " ";
  for (const std::string& call : sim::nvm3_calls()) {
    text += separator + call;
    separator = "; ";
  }
  return text;
}

std::string objects() {
  std::string text = "nvm3 objects";
  const char* separator = " ";
  for (const auto& [key, object] : sim::nvm3_host_objects()) {
    // Each entry is key, type and size in bytes, for example "0x10 data 3".
    text += separator + hex(key) + (object.type == NVM3_OBJECTTYPE_COUNTER ? " counter " : " data ") +
            std::to_string(object.data.size());
    separator = "; ";
  }
  return text;
}

std::string read(const Words& w) {
  uint32_t key = 0;
  if (w.size() != 3 || !parse_u32(w[2], &key)) return "error nvm3 read takes KEY";
  auto object = sim::nvm3_host_read(key);
  // A missing object is an answer and not an error, so a board script that reads one carries on.
  if (!object) return "nvm3 absent";
  if (object->type == NVM3_OBJECTTYPE_COUNTER) return "nvm3 counter " + std::to_string(counter_value(*object));
  return "nvm3 data " + to_hex(object->data);
}

// Serves both `nvm3 write` and `nvm3 counter`: the flag picks the object type, the parser for w[3]
// and the error text.
std::string write(const Words& w, bool counter) {
  uint32_t key = 0;
  sim::Nvm3Object object{counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA, {}};
  uint32_t value = 0;
  // && stops at the first failure, so w[2] and w[3] are read only when there are four words.
  const bool parsed = w.size() == 4 && parse_u32(w[2], &key) &&
                      (counter ? parse_u32(w[3], &value) : parse_hex_bytes(w[3], &object.data));
  if (!parsed) return counter ? "error nvm3 counter takes KEY VALUE" : "error nvm3 write takes KEY HEX";
  // The inverse of `counter_value`: 513 is stored as 01 02 00 00. The two must keep the same byte
  // order.
  if (counter) object.data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  uint32_t status = sim::nvm3_host_write(key, object);
  return status == ECODE_NVM3_OK ? "ok" : "error NVM3 status " + hex(status);
}

std::string damage(const Words& w) {
  uint32_t key = 0;
  if (w.size() != 3 || !parse_u32(w[2], &key)) return "error nvm3 damage takes KEY";
  uint32_t status = sim::nvm3_host_damage(key);
  return status == ECODE_NVM3_OK ? "ok" : "error NVM3 status " + hex(status);
}

std::string nvm3(const Words& w) {
  // A bare `nvm3` leaves this empty, which matches no branch and ends in the error at the bottom.
  const std::string sub = w.size() > 1 ? w[1] : "";
  // Words with arguments check their own count in the handler; those without are checked here, so
  // `nvm3 calls? x` falls through to the error.
  if (sub == "fail") return fail(w);
  if (sub == "fail-nth") return fail_nth(w);
  if (sub == "fail-nth?" && w.size() == 2) return "nvm3 fail-nth " + std::to_string(sim::nvm3_fail_nth_pending());
  if (sub == "calls?" && w.size() == 2) return calls();
  if (sub == "clear-calls" && w.size() == 2) {
    sim::nvm3_clear_calls();
    return "ok";
  }
  if (sub == "objects?" && w.size() == 2) return objects();
  if (sub == "read") return read(w);
  if (sub == "write") return write(w, false);
  if (sub == "counter") return write(w, true);
  if (sub == "damage") return damage(w);
  return "error nvm3 takes fail, calls?, clear-calls, objects?, read, write, counter or damage";
}

constexpr BoardWord kWords[] = {
    {"nvm3", kUsage, nvm3},
};

}  // namespace

std::span<const BoardWord> board_words_nvm3() { return kWords; }

}  // namespace board
