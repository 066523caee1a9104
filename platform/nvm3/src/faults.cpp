// Faults on demand: failing calls, a bit flipped in the store's file, and
// the busy hook inside every call.
#include <cstring>

#include "sim/state_file.h"
#include "store.h"

namespace {

// These must match the names the firmware calls pass to run_call, which looks faults up by that
// text. nvm3_fail doesn't consult the list, so a misspelled name is stored but never matches.
constexpr const char* kCallNames[] = {
    "nvm3_initDefault", "nvm3_getObjectInfo", "nvm3_readData",         "nvm3_readPartialData", "nvm3_writeData",
    "nvm3_readCounter", "nvm3_writeCounter",  "nvm3_incrementCounter", "nvm3_deleteObject",    "nvm3_eraseAll",
};
}  // namespace

namespace sim {

using namespace nvm3_sim;

uint32_t nvm3_host_damage(uint32_t key) {
  LockedStore locked;
  Store& s = locked.s;
  ensure_loaded(s);
  if (s.objects.count(key) == 0) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  std::vector<uint8_t> bytes = nvm3_encode(s.objects);
  // The flip lands behind the object's 16-byte header, so the key stays readable for the report.
  // For the first object that is byte 32: 16 of file header plus 16 of its own.
  bytes[object_first_byte(s.objects, key)] ^= 0x01;
  const std::string path = sim::state_path(kFileName);
  if (!path.empty()) {
    // Written before the objects in memory change, so a failed write leaves them as they were.
    const Ecode_t written = write_store_file(path, bytes);
    if (written != ECODE_NVM3_OK) return written;
  }
  std::string error;
  std::vector<std::string> dropped;
  nvm3_decode(bytes, &s.objects, &error, &dropped);
  report_dropped(path.empty() ? std::string("the NVM3 store") : "the NVM3 store file " + path, dropped);
  return ECODE_NVM3_OK;
}

bool nvm3_is_call(const std::string& name) {
  for (const char* call : kCallNames) {
    if (name == call) return true;
  }
  return false;
}

void nvm3_fail(const std::string& call, uint32_t status, unsigned count) {
  LockedStore locked;
  Store& s = locked.s;
  // A stored count of 0 would wrap, since run_call decrements before it compares with zero.
  if (count == 0)
    s.faults.erase(call);
  else
    s.faults[call] = Fault{status, count};
}

// With n = 1 the very next call fails. This countdown is tested before the named faults, whose
// counts are not used up by that call.
void nvm3_fail_nth(uint32_t n, uint32_t status) {
  LockedStore locked;
  locked.s.nth_countdown = n;
  locked.s.nth_status = status;
}

uint32_t nvm3_fail_nth_pending() {
  LockedStore locked;
  return locked.s.nth_countdown;
}

void nvm3_set_busy_hook(std::function<void()> hook) {
  LockedStore locked;
  Store& s = locked.s;
  s.busy_hook = std::move(hook);
}

}  // namespace sim
