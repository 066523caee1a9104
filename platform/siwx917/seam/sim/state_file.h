// Files of the simulated device's persistent state (the --state folder): the
// network processor's common flash, NVM3, the device-unique key.
//
// A write replaces the whole file atomically (a temporary file in the same
// folder, written, synced, renamed over the old one, the folder synced), so a
// process killed at any instant leaves either the old contents or the new,
// never a torn or empty file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The state folder given at start-up; empty when the device keeps no state
// (every run starts from a fresh, factory-provisioned device).
void set_state_dir(const std::string& dir);
// `name` inside the state folder; empty when there is none.
std::string state_path(const std::string& name);

// Reads a state file: true with *bytes empty (nullopt) when there is no such
// file, true with its bytes when it is a regular, readable file; false with
// *error naming the file and the reason ("Is a directory", "Permission
// denied", "not a regular file", ...) otherwise. Never blocks on a FIFO.
bool state_file_load(const std::string& path, std::optional<std::vector<uint8_t>>* bytes, std::string* error);
// The same for a file that holds exactly `size` bytes when it exists; `what`
// names its content in the complaint about any other size ("a root key").
bool state_file_load(const std::string& path, size_t size, const char* what, std::optional<std::vector<uint8_t>>* bytes,
                     std::string* error);
// The whole file, or nullopt when it does not exist; anything else that
// state_file_load refuses stops the simulation with its message.
std::optional<std::vector<uint8_t>> state_file_read(const std::string& path);
// Replaces the file's contents atomically; false with *error on failure.
bool state_file_write(const std::string& path, const uint8_t* data, size_t size, std::string* error);

// The CRC-32 of IEEE 802.3 that the state's files carry (NVM3's store, the
// key store's records): continues `crc` (0 to start a new one; the previous
// result to chain buffers) over `size` bytes. The host's copy of the
// firmware's crc32_calc_buffer (lib/toolbox_r39): the models and the
// stand-ins' host parts never run firmware code, so they cannot call that.
uint32_t state_crc32(uint32_t crc, const void* data, size_t size);

}  // namespace sim
