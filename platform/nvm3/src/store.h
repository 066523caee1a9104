// The store behind the NVM3 calls and the simulation's accessors: its state,
// its lock, its loading from and committing to the state folder's file, and
// the file format's helpers that the accessors share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nvm3.h"
#include "sim/core.h"
#include "sim/nvm3.h"

namespace nvm3_sim {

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

// The one store, in host memory, made on first use (always inside a
// HostScope).
Store& store();

// The store, locked for the scope; anything allocated meanwhile is host memory.
struct LockedStore {
  sim::HostScope host;
  Store& s = store();
  std::lock_guard<std::mutex> lock{s.mutex};
};

std::string hex(uint32_t value);

inline bool key_valid(nvm3_ObjectKey_t key) { return key <= NVM3_KEY_MAX; }

// Reads the state folder's store once; false with *error when the file
// cannot be read or its header is damaged.
bool load_locked(Store& s, std::string* error);
// load_locked, stopping the simulation when it fails.
void ensure_loaded(Store& s);
// Replaces the store's file with `bytes`, saying on the console why when it
// cannot.
Ecode_t write_store_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Makes `next` the store's content: checks the capacity and, with a state
// folder, replaces the file before the store changes.
Ecode_t commit(Store& s, sim::Nvm3Objects next);
// commit with the object under `key` replaced.
Ecode_t replace(Store& s, nvm3_ObjectKey_t key, sim::Nvm3Object object);

// The file format (format.cpp).
void put_u32(std::vector<uint8_t>& out, uint32_t v);
uint32_t get_u32(const uint8_t* p);
// One line on standard error for each object a read of the store dropped.
void report_dropped(const std::string& store, const std::vector<std::string>& dropped);
// Where in nvm3_encode(objects) the byte after the header of the object
// under `key` lies: its first data byte, or its check value when it holds
// none.
size_t object_first_byte(const sim::Nvm3Objects& objects, uint32_t key);

}  // namespace nvm3_sim
