// The NVM3 calls of the simulated board: objects in host memory, persisted as
// one file in the state folder (see sim/nvm3.h), with NVM3's limits, faults on
// demand and a log of calls. The store is store.cpp's, its file format
// format.cpp's, faults on demand faults.cpp's and the simulation's direct
// access host.cpp's.
//
// The calls run as firmware code on the caller's thread. The lock hooks are
// called outside everything else, so that the application's mutex may block;
// the store's own state is guarded by a host mutex that is held only where no
// preemption point can occur, so that board words on host threads can reach
// the store too.
#include "nvm3.h"

#include <cstring>
#include <functional>

#include "store.h"

struct nvm3_Handle {
  int unused;
};

namespace {

using namespace nvm3_sim;

nvm3_Handle g_default_instance;

constexpr size_t kCallLogLength = 256;

sim::Nvm3Object counter_object(uint32_t value) {
  sim::Nvm3Object object{NVM3_OBJECTTYPE_COUNTER, {}};
  put_u32(object.data, value);
  return object;
}

// One call of the firmware: the lock hooks around it, a pending fault in
// place of its work, an entry in the call log. `work` runs with the store
// locked and loaded; it is skipped while the store is not open (except for
// nvm3_initDefault, which opens it).
template <typename Describe, typename Work>
Ecode_t run_call(nvm3_Handle_t* handle, const char* name, const Describe& describe, const Work& work) {
  nvm3_lockBegin();
  std::function<void()> busy;
  {
    LockedStore locked;
    busy = locked.s.busy_hook;
  }
  if (busy) busy();
  Ecode_t result;
  {
    LockedStore locked;
    Store& s = locked.s;
    auto fault = s.faults.find(name);
    if (s.nth_countdown != 0 && --s.nth_countdown == 0) {
      result = s.nth_status;
    } else if (fault != s.faults.end()) {
      result = fault->second.status;
      if (--fault->second.count == 0) s.faults.erase(fault);
    } else if (handle != nvm3_defaultHandle) {
      result = ECODE_NVM3_ERR_PARAMETER;
    } else if (!s.opened && strcmp(name, "nvm3_initDefault") != 0) {
      result = ECODE_NVM3_ERR_NOT_OPENED;
    } else {
      ensure_loaded(s);
      result = work(s);
    }
    s.calls.push_back(std::string(name) + "(" + describe() + ")=" + hex(result));
    if (s.calls.size() > kCallLogLength) s.calls.pop_front();
  }
  nvm3_lockEnd();
  return result;
}

std::string key_text(nvm3_ObjectKey_t key) { return "key=" + hex(key); }

// The data object under `key`, or the error that stops a data call.
Ecode_t find_data(Store& s, nvm3_ObjectKey_t key, const sim::Nvm3Object** out) {
  if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
  auto it = s.objects.find(key);
  if (it == s.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  if (it->second.type != NVM3_OBJECTTYPE_DATA) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
  *out = &it->second;
  return ECODE_NVM3_OK;
}

Ecode_t find_counter(Store& s, nvm3_ObjectKey_t key, uint32_t* value) {
  if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
  auto it = s.objects.find(key);
  if (it == s.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  if (it->second.type != NVM3_OBJECTTYPE_COUNTER) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
  *value = get_u32(it->second.data.data());
  return ECODE_NVM3_OK;
}

template <typename Describe>
Ecode_t read_data(nvm3_Handle_t* handle, const char* name, nvm3_ObjectKey_t key, void* value, size_t offset, size_t len,
                  const Describe& describe) {
  return run_call(handle, name, describe, [&](Store& s) -> Ecode_t {
    const sim::Nvm3Object* object = nullptr;
    Ecode_t found = find_data(s, key, &object);
    if (found != ECODE_NVM3_OK) return found;
    if (len > 0 && value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    if (offset > object->data.size() || len > object->data.size() - offset) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    if (len > 0) memcpy(value, object->data.data() + offset, len);
    return ECODE_NVM3_OK;
  });
}

}  // namespace

extern "C" {

nvm3_Handle_t* const nvm3_defaultHandle = &g_default_instance;

__attribute__((weak)) void nvm3_lockBegin(void) {}
__attribute__((weak)) void nvm3_lockEnd(void) {}

Ecode_t nvm3_initDefault(void) {
  return run_call(
      nvm3_defaultHandle, "nvm3_initDefault", [] { return std::string(); },
      [](Store& s) -> Ecode_t {
        s.opened = true;
        return ECODE_NVM3_OK;
      });
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
  return run_call(
      handle, "nvm3_getObjectInfo", [&] { return key_text(key); },
      [&](Store& s) -> Ecode_t {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        if (type == nullptr || len == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        auto it = s.objects.find(key);
        if (it == s.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        *type = it->second.type;
        *len = it->second.data.size();
        return ECODE_NVM3_OK;
      });
}

Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len) {
  return read_data(handle, "nvm3_readData", key, value, 0, len,
                   [&] { return key_text(key) + ",len=" + std::to_string(len); });
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset, size_t len) {
  return read_data(handle, "nvm3_readPartialData", key, value, offset, len,
                   [&] { return key_text(key) + ",offset=" + std::to_string(offset) + ",len=" + std::to_string(len); });
}

Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len) {
  return run_call(
      handle, "nvm3_writeData", [&] { return key_text(key) + ",len=" + std::to_string(len); },
      [&](Store& s) -> Ecode_t {
        if (len > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        if (len > 0 && value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        const auto* bytes = static_cast<const uint8_t*>(value);
        sim::Nvm3Object object{NVM3_OBJECTTYPE_DATA, {}};
        if (len > 0) object.data.assign(bytes, bytes + len);
        return replace(s, key, std::move(object));
      });
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
  return run_call(
      handle, "nvm3_readCounter", [&] { return key_text(key); },
      [&](Store& s) -> Ecode_t {
        uint32_t count = 0;
        Ecode_t found = find_counter(s, key, &count);
        if (found != ECODE_NVM3_OK) return found;
        if (value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        *value = count;
        return ECODE_NVM3_OK;
      });
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
  return run_call(
      handle, "nvm3_writeCounter", [&] { return key_text(key) + ",value=" + std::to_string(value); },
      [&](Store& s) -> Ecode_t { return replace(s, key, counter_object(value)); });
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value) {
  return run_call(
      handle, "nvm3_incrementCounter", [&] { return key_text(key); },
      [&](Store& s) -> Ecode_t {
        uint32_t count = 0;
        Ecode_t found = find_counter(s, key, &count);
        if (found != ECODE_NVM3_OK) return found;
        Ecode_t written = replace(s, key, counter_object(count + 1));
        if (written == ECODE_NVM3_OK && new_value != nullptr) *new_value = count + 1;
        return written;
      });
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
  return run_call(
      handle, "nvm3_deleteObject", [&] { return key_text(key); },
      [&](Store& s) -> Ecode_t {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        if (s.objects.count(key) == 0) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        sim::Nvm3Objects next = s.objects;
        next.erase(key);
        return commit(s, std::move(next));
      });
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle) {
  return run_call(
      handle, "nvm3_eraseAll", [] { return std::string(); },
      [](Store& s) -> Ecode_t { return commit(s, sim::Nvm3Objects()); });
}

}  // extern "C"
