// The NVM3 store: its one instance, its loading from the state folder and
// the commit of every change.
#include <cstdio>

#include "sim/state_file.h"
#include "store.h"

namespace nvm3_sim {

namespace {

size_t object_cost(const sim::Nvm3Object& object) {
  return NVM3_OBJECT_HEADER_SIZE + ((object.data.size() + 3) & ~size_t{3});
}

size_t usage(const sim::Nvm3Objects& objects) {
  size_t total = 0;
  for (const auto& [key, object] : objects) total += object_cost(object);
  return total;
}

}  // namespace

// Host memory, made on first use (always inside a HostScope).
Store& store() {
  static Store* s = new Store;
  return *s;
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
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

Ecode_t replace(Store& s, nvm3_ObjectKey_t key, sim::Nvm3Object object) {
  if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
  sim::Nvm3Objects next = s.objects;
  next[key] = std::move(object);
  return commit(s, std::move(next));
}

}  // namespace nvm3_sim
