// The NVM3 store of the simulated board: objects in host memory, persisted as
// one file in the state folder (see sim/nvm3.h), with NVM3's limits, faults on
// demand and a log of calls.
//
// The calls run as firmware code on the caller's thread. The lock hooks are
// called outside everything else, so that the application's mutex may block;
// the store's own state is guarded by a host mutex that is held only where no
// preemption point can occur, so that board words on host threads can reach
// the store too.
#include "nvm3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "sim/core.h"
#include "sim/nvm3.h"
#include "sim/state_file.h"

struct nvm3_Handle {
  int unused;
};

namespace {

nvm3_Handle g_default_instance;

constexpr const char* kCallNames[] = {
    "nvm3_initDefault", "nvm3_getObjectInfo", "nvm3_readData",         "nvm3_readPartialData", "nvm3_writeData",
    "nvm3_readCounter", "nvm3_writeCounter",  "nvm3_incrementCounter", "nvm3_deleteObject",    "nvm3_eraseAll",
};
constexpr size_t kCallLogLength = 256;
constexpr const char* kFileName = "nvm3.bin";

struct Fault {
  uint32_t status = 0;
  unsigned count = 0;
};

struct Store {
  std::mutex mutex;
  bool loaded = false;
  bool opened = false;
  sim::Nvm3Objects objects;
  std::map<std::string, Fault> faults;
  uint32_t nth_countdown = 0;  // the call that brings it to 0 fails with nth_status
  uint32_t nth_status = 0;
  std::deque<std::string> calls;
  std::function<void()> busy_hook;
};

// Host memory, made on first use (always inside a HostScope).
Store& store() {
  static Store* s = new Store;
  return *s;
}

// The store, locked for the scope; anything allocated meanwhile is host memory.
struct LockedStore {
  sim::HostScope host;
  Store& s = store();
  std::lock_guard<std::mutex> lock{s.mutex};
};

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

size_t object_cost(const sim::Nvm3Object& object) {
  return NVM3_OBJECT_HEADER_SIZE + ((object.data.size() + 3) & ~size_t{3});
}

size_t usage(const sim::Nvm3Objects& objects) {
  size_t total = 0;
  for (const auto& [key, object] : objects) total += object_cost(object);
  return total;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The store file, little-endian. The file's header: "NVM3", the format, the
// object count and a CRC-32 of these 12 bytes. Each object: its header (key,
// type, size and a CRC-32 of these 12 bytes), its data, and a CRC-32 of its
// header and data. Each object is checked on its own, so that damage costs
// only the object it hits. The first format (one CRC-32 over the whole file,
// objects without checks of their own) is still read.
constexpr uint32_t kFirstFormat = 1;
constexpr uint32_t kFormat = 2;
constexpr size_t kFileHeader = 16;
constexpr size_t kHeadFields = 12;
constexpr size_t kObjectHeader = kHeadFields + 4;
constexpr size_t kObjectOverhead = kObjectHeader + 4;

bool key_valid(nvm3_ObjectKey_t key) { return key <= NVM3_KEY_MAX; }

bool object_fields_valid(uint32_t key, uint32_t type, uint32_t size) {
  const bool counter = type == NVM3_OBJECTTYPE_COUNTER;
  return key_valid(key) && (counter || type == NVM3_OBJECTTYPE_DATA) && (!counter || size == 4) &&
         size <= NVM3_MAX_OBJECT_SIZE;
}

bool decode_first_format(const std::vector<uint8_t>& bytes, sim::Nvm3Objects* objects, std::string* error) {
  auto fail = [&](const char* what) {
    *error = what;
    return false;
  };
  const size_t body = bytes.size() - 4;
  if (crc32(bytes.data(), body) != get_u32(bytes.data() + body)) return fail("check sum mismatch");
  const uint32_t count = get_u32(bytes.data() + 8);
  sim::Nvm3Objects out;
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (body - at < 12) return fail("truncated object header");
    const uint32_t key = get_u32(bytes.data() + at);
    sim::Nvm3Object object;
    object.type = get_u32(bytes.data() + at + 4);
    const uint32_t size = get_u32(bytes.data() + at + 8);
    at += 12;
    if (size > body - at) return fail("truncated object data");
    if (key > NVM3_KEY_MAX || out.count(key) != 0) return fail("bad or repeated key");
    if (!object_fields_valid(key, object.type, size)) return fail("bad object type or size");
    object.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    at += size;
    out.emplace(key, std::move(object));
  }
  if (at != body) return fail("trailing bytes");
  *objects = std::move(out);
  return true;
}

// An object's header at `p` (16 bytes), as stored or with the one flipped
// bit that makes its check value match: a CRC-32 over 16 bytes finds any
// single bit in error, so the key and the size of an object hit there are
// still known.
bool object_header(const uint8_t* p, uint8_t* header) {
  memcpy(header, p, kObjectHeader);
  auto sound = [&] { return crc32(header, kHeadFields) == get_u32(header + kHeadFields); };
  if (sound()) return true;
  for (size_t bit = 0; bit < kObjectHeader * 8; ++bit) {
    header[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    if (sound()) return true;
    header[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
  return false;
}

// A whole, sound object starts at `at`: its header as stored, fields a
// writer could have written, its check value matching.
bool sound_object_at(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() - at < kObjectOverhead) return false;
  const uint8_t* p = bytes.data() + at;
  if (crc32(p, kHeadFields) != get_u32(p + kHeadFields)) return false;
  const uint32_t size = get_u32(p + 8);
  if (!object_fields_valid(get_u32(p), get_u32(p + 4), size) || size > bytes.size() - at - kObjectOverhead)
    return false;
  return crc32(p, kObjectHeader + size) == get_u32(p + kObjectHeader + size);
}

// The first sound object at or after `from`; the file's end when none is.
size_t next_sound_object(const std::vector<uint8_t>& bytes, size_t from) {
  while (from < bytes.size() && !sound_object_at(bytes, from)) ++from;
  return std::min(from, bytes.size());
}

// The sound objects of a file in the current format; every damaged object is
// left out and described in *dropped.
sim::Nvm3Objects decode_objects(const std::vector<uint8_t>& bytes, uint32_t count, std::vector<std::string>* dropped) {
  sim::Nvm3Objects out;
  uint32_t seen = 0;
  size_t at = kFileHeader;
  while (at < bytes.size()) {
    uint8_t header[kObjectHeader];
    const size_t left = bytes.size() - at;
    if (left < kObjectHeader || !object_header(bytes.data() + at, header) ||
        !object_fields_valid(get_u32(header), get_u32(header + 4), get_u32(header + 8))) {
      // Nothing here can be read as an object: the next sound one is found
      // by its checks.
      const size_t next = next_sound_object(bytes, at + 1);
      if (next == bytes.size() && seen >= count) {
        dropped->push_back(std::to_string(bytes.size() - at) + " bytes after its last object were ignored");
        break;
      }
      ++seen;
      dropped->push_back("a damaged object at byte " + std::to_string(at) + " (" + std::to_string(next - at) +
                         " bytes, its key unreadable) was dropped");
      at = next;
      continue;
    }
    ++seen;
    const uint32_t key = get_u32(header), type = get_u32(header + 4), size = get_u32(header + 8);
    if (left < kObjectOverhead + size) {
      dropped->push_back("object " + hex(key) + " is cut short and was dropped");
      break;
    }
    const size_t end = at + kObjectOverhead + size;
    if (memcmp(header, bytes.data() + at, kObjectHeader) == 0 && sound_object_at(bytes, at)) {
      if (out.count(key) != 0) {
        dropped->push_back("object " + hex(key) + " is stored twice; the second was dropped");
      } else {
        const auto* data = bytes.data() + at + kObjectHeader;
        out.emplace(key, sim::Nvm3Object{type, std::vector<uint8_t>(data, data + size)});
      }
      at = end;
      continue;
    }
    dropped->push_back("object " + hex(key) + " is damaged and was dropped");
    // A byte lost or added inside the object moves the ones after it.
    at = end == bytes.size() || sound_object_at(bytes, end) ? end : next_sound_object(bytes, at + kObjectHeader);
  }
  if (seen < count) dropped->push_back("objects missing at the end of the file: " + std::to_string(count - seen));
  return out;
}

// One line on standard error for each object a read of the store dropped.
void report_dropped(const std::string& store, const std::vector<std::string>& dropped) {
  for (const std::string& line : dropped) fprintf(stderr, "firmware: %s: %s\n", store.c_str(), line.c_str());
}

sim::Nvm3Object counter_object(uint32_t value) {
  sim::Nvm3Object object{NVM3_OBJECTTYPE_COUNTER, {}};
  put_u32(object.data, value);
  return object;
}

// Reads the state folder's store once; false with *error when the file
// cannot be read or its header is damaged.
bool load_locked(Store& s, std::string* error) {
  if (s.loaded) return true;
  const std::string path = sim::state_path(kFileName);
  if (!path.empty() && !sim::nvm3_read_file(path, &s.objects, error)) return false;
  s.loaded = true;
  return true;
}

void ensure_loaded(Store& s) {
  std::string error;
  if (!load_locked(s, &error)) sim::fatal("%s", error.c_str());
}

// Replaces the store's file with `bytes`, saying on the console why when it
// cannot.
Ecode_t write_store_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (sim::state_file_write(path, bytes.data(), bytes.size(), &error)) return ECODE_NVM3_OK;
  fprintf(stderr, "firmware: NVM3 write failed: %s\n", error.c_str());
  return ECODE_NVM3_ERR_WRITE_FAILED;
}

// Makes `next` the store's content: checks the capacity and, with a state
// folder, replaces the file before the store changes.
Ecode_t commit(Store& s, sim::Nvm3Objects next) {
  if (usage(next) > NVM3_DEFAULT_SIZE) return ECODE_NVM3_ERR_STORAGE_FULL;
  const std::string path = sim::state_path(kFileName);
  if (!path.empty()) {
    const Ecode_t written = write_store_file(path, sim::nvm3_encode(next));
    if (written != ECODE_NVM3_OK) return written;
  }
  s.objects = std::move(next);
  return ECODE_NVM3_OK;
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

Ecode_t replace(Store& s, nvm3_ObjectKey_t key, sim::Nvm3Object object) {
  if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
  sim::Nvm3Objects next = s.objects;
  next[key] = std::move(object);
  return commit(s, std::move(next));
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

namespace sim {

std::vector<uint8_t> nvm3_encode(const Nvm3Objects& objects) {
  std::vector<uint8_t> out = {'N', 'V', 'M', '3'};
  put_u32(out, kFormat);
  put_u32(out, static_cast<uint32_t>(objects.size()));
  put_u32(out, crc32(out.data(), out.size()));
  for (const auto& [key, object] : objects) {
    const size_t at = out.size();
    put_u32(out, key);
    put_u32(out, object.type);
    put_u32(out, static_cast<uint32_t>(object.data.size()));
    put_u32(out, crc32(out.data() + at, kHeadFields));
    out.insert(out.end(), object.data.begin(), object.data.end());
    put_u32(out, crc32(out.data() + at, out.size() - at));
  }
  return out;
}

bool nvm3_decode(const std::vector<uint8_t>& bytes, Nvm3Objects* objects, std::string* error,
                 std::vector<std::string>* dropped) {
  if (bytes.size() < kFileHeader || memcmp(bytes.data(), "NVM3", 4) != 0) {
    *error = "not an NVM3 store file";
    return false;
  }
  if (get_u32(bytes.data() + 4) == kFirstFormat) return decode_first_format(bytes, objects, error);
  if (crc32(bytes.data(), kFileHeader - 4) != get_u32(bytes.data() + kFileHeader - 4)) {
    *error = "its header is damaged";
    return false;
  }
  if (get_u32(bytes.data() + 4) != kFormat) {
    *error = "unknown format version";
    return false;
  }
  std::vector<std::string> lost;
  *objects = decode_objects(bytes, get_u32(bytes.data() + 8), &lost);
  if (dropped != nullptr) *dropped = std::move(lost);
  return true;
}

bool nvm3_read_file(const std::string& path, Nvm3Objects* objects, std::string* error) {
  HostScope host;
  std::optional<std::vector<uint8_t>> bytes;
  if (!state_file_load(path, &bytes, error)) return false;
  objects->clear();
  if (!bytes) return true;
  std::vector<std::string> dropped;
  if (!nvm3_decode(*bytes, objects, error, &dropped)) {
    *error = "the NVM3 store file " + path + " is damaged: " + *error;
    return false;
  }
  report_dropped("the NVM3 store file " + path, dropped);
  return true;
}

Nvm3Objects nvm3_load_file(const std::string& path) {
  Nvm3Objects objects;
  std::string error;
  if (!nvm3_read_file(path, &objects, &error)) fatal("%s", error.c_str());
  return objects;
}

bool nvm3_load(std::string* error) {
  LockedStore locked;
  return load_locked(locked.s, error);
}

uint32_t nvm3_host_damage(uint32_t key) {
  LockedStore locked;
  Store& s = locked.s;
  ensure_loaded(s);
  if (s.objects.count(key) == 0) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  // The objects lie in key order after the file's header; the byte after
  // an object's header is its first data byte, or its check value when it
  // holds none.
  size_t at = kFileHeader;
  for (const auto& [k, object] : s.objects) {
    if (k == key) break;
    at += kObjectOverhead + object.data.size();
  }
  std::vector<uint8_t> bytes = nvm3_encode(s.objects);
  bytes[at + kObjectHeader] ^= 0x01;
  const std::string path = sim::state_path(kFileName);
  if (!path.empty()) {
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
  if (count == 0)
    s.faults.erase(call);
  else
    s.faults[call] = Fault{status, count};
}

void nvm3_fail_nth(uint32_t n, uint32_t status) {
  LockedStore locked;
  locked.s.nth_countdown = n;
  locked.s.nth_status = status;
}

uint32_t nvm3_fail_nth_pending() {
  LockedStore locked;
  return locked.s.nth_countdown;
}

std::vector<std::string> nvm3_calls() {
  LockedStore locked;
  Store& s = locked.s;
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
  if (counter ? object.data.size() != 4 : object.data.size() > NVM3_MAX_OBJECT_SIZE) {
    return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
  }
  return replace(s, key, object);
}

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

void nvm3_set_busy_hook(std::function<void()> hook) {
  LockedStore locked;
  Store& s = locked.s;
  s.busy_hook = std::move(hook);
}

void nvm3_reset() {
  LockedStore locked;
  Store& s = locked.s;
  s.loaded = false;
  s.opened = false;
  s.objects.clear();
  s.faults.clear();
  s.nth_countdown = 0;
  s.calls.clear();
  s.busy_hook = nullptr;
}

}  // namespace sim
