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
const std::string& state_dir();
// `name` inside the state folder; empty when there is none.
std::string state_path(const std::string& name);

// The whole file, or nullopt when it does not exist (any other failure to
// read stops the simulation with a clear message).
std::optional<std::vector<uint8_t>> state_file_read(const std::string& path);
// Replaces the file's contents atomically; false with *error on failure.
bool state_file_write(const std::string& path, const uint8_t* data, size_t size, std::string* error);

}  // namespace sim
