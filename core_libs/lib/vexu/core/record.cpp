// The record registry: a dictionary from name to entry behind a normal mutex.
// Each entry carries an event flag whose bit 0 says "created"; openers wait on
// it outside the registry's lock, so a waiting opener blocks nobody.
#include "vexu/core/record.h"

#include <cstring>
#include <map>
#include <new>

#include "vexu/core/check.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread_flags.h"

namespace {

// Set once the record has been created; never cleared.
constexpr uint32_t kCreatedBit = 1;

struct VexuRecordData {
  VexuEventFlag* flags;
  void* data;            // the published object; NULL is a valid value too
  size_t holders_count;  // opens minus closes (bookkeeping only)
};

struct NameLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Map nodes keep their address while the map grows, so entries never move.
using RecordMap =
    std::map<const char*, VexuRecordData, NameLess, VexuHeapAllocator<std::pair<const char* const, VexuRecordData>>>;

}  // namespace

struct VexuRecord {
  VexuMutex* mutex;
  RecordMap records;
};

VexuRecord* vexu_record = NULL;

namespace {

void vexu_record_lock() { vexu_check(vexu_mutex_acquire(vexu_record->mutex, VexuWaitForever) == VexuStatusOk); }

void vexu_record_unlock() { vexu_check(vexu_mutex_release(vexu_record->mutex) == VexuStatusOk); }

VexuRecordData* vexu_record_get(const char* name) {
  auto it = vexu_record->records.find(name);
  return it != vexu_record->records.end() ? &it->second : nullptr;
}

VexuRecordData* vexu_record_put(const char* name, const VexuRecordData& entry) {
  return &vexu_record->records.emplace(name, entry).first->second;
}

VexuRecordData* vexu_record_data_get_or_create(const char* name) {
  VexuRecordData* entry = vexu_record_get(name);
  if (entry == nullptr) {
    entry = vexu_record_put(name, VexuRecordData{vexu_event_flag_alloc(), nullptr, 0});
  }
  return entry;
}

// Whether the entry's record has been created (its bit is set); never blocks.
bool is_created(VexuRecordData* entry) {
  return vexu_event_flag_wait(entry->flags, kCreatedBit, VexuFlagNoClear, 0) == kCreatedBit;
}

void check_usable(const char* name) {
  vexu_check(vexu_record != NULL);
  vexu_check(name != NULL);
}

}  // namespace

void vexu_record_init(void) {
  vexu_check(vexu_record == NULL);
  auto* registry = new (pvPortMalloc(sizeof(VexuRecord))) VexuRecord{};
  registry->mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
  vexu_record = registry;
}

void vexu_record_create(const char* name, void* data) {
  check_usable(name);
  vexu_record_lock();
  VexuRecordData* entry = vexu_record_data_get_or_create(name);
  // "Created" is told by the entry's bit, not by its data: a record published
  // as NULL must not later turn into an object, or the holders released
  // earlier and the later ones would see different things. Creating a NULL
  // record again with NULL changes nothing.
  if (is_created(entry)) {
    vexu_check(data == NULL && entry->data == NULL);
  } else {
    entry->data = data;
    vexu_event_flag_set(entry->flags, kCreatedBit);
  }
  vexu_record_unlock();
}

void* vexu_record_open(const char* name) {
  check_usable(name);
  vexu_record_lock();
  VexuRecordData* entry = vexu_record_data_get_or_create(name);
  entry->holders_count += 1;
  vexu_record_unlock();
  // The bit is never cleared: one create releases every waiter, and every
  // later open returns at once. The data is stored before the bit is set and
  // never changes afterwards.
  vexu_check(vexu_event_flag_wait(entry->flags, kCreatedBit, VexuFlagNoClear, VexuWaitForever) == kCreatedBit);
  return entry->data;
}

void vexu_record_close(const char* name) {
  check_usable(name);
  vexu_record_lock();
  VexuRecordData* entry = vexu_record_get(name);
  vexu_check(entry != nullptr);
  entry->holders_count -= 1;
  vexu_record_unlock();
}
