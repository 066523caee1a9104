// The simulation's direct access to the NVM3 store: loading it, the call
// log, reading and writing objects past the firmware, and the reset.
#include "store.h"

namespace sim {

using namespace nvm3_sim;

bool nvm3_load(std::string* error) {
  LockedStore locked;
  return load_locked(locked.s, error);
}

std::vector<std::string> nvm3_calls() {
  LockedStore locked;
  Store& s = locked.s;
  // Copied while the lock is held, so later calls don't alter the caller's list.
  return {s.calls.begin(), s.calls.end()};
}

void nvm3_clear_calls() {
  LockedStore locked;
  Store& s = locked.s;
  s.calls.clear();
}

uint32_t nvm3_host_write(uint32_t key, const Nvm3Object& object) {
  LockedStore locked;
  Store& s = locked.s;
  ensure_loaded(s);
  const bool counter = object.type == NVM3_OBJECTTYPE_COUNTER;
  if (!counter && object.type != NVM3_OBJECTTYPE_DATA) return ECODE_NVM3_ERR_PARAMETER;
  // A counter must have exactly 4 bytes because find_counter decodes four without checking the
  // size.
  if (counter ? object.data.size() != 4 : object.data.size() > NVM3_MAX_OBJECT_SIZE) {
    return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
  }
  return replace(s, key, object);
}

// Works before nvm3_initDefault too, as only firmware calls test whether the store is open. The
// result is a copy, so it stays valid after the lock is released.
std::optional<Nvm3Object> nvm3_host_read(uint32_t key) {
  LockedStore locked;
  Store& s = locked.s;
  ensure_loaded(s);
  auto it = s.objects.find(key);
  if (it == s.objects.end()) return std::nullopt;
  return it->second;
}

Nvm3Objects nvm3_host_objects() {
  LockedStore locked;
  Store& s = locked.s;
  ensure_loaded(s);
  return s.objects;
}

void nvm3_reset() {
  LockedStore locked;
  Store& s = locked.s;
  // Clearing this makes the next access load the store again. The state file itself is not
  // touched.
  s.loaded = false;
  s.opened = false;
  s.objects.clear();
  s.faults.clear();
  // nth_status may keep its old value, as it is read only when the countdown reaches zero.
  s.nth_countdown = 0;
  s.calls.clear();
  s.busy_hook = nullptr;
}

}  // namespace sim
