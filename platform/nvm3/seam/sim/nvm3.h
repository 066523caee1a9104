// The simulation's side of the NVM3 store: its file in the state folder,
// faults on demand, the log of calls, and direct access for tests.
//
// The store lives in host memory. With a state folder it is the file
// nvm3.bin there, read on first use and replaced atomically by every call
// that changes the store, before the call returns; without one it lasts as
// long as the process.
//
// File format (little-endian): the file's header ("NVM3" magic, u32 format
// version 2, u32 object count, u32 CRC-32 (IEEE) of these 12 bytes), then per
// object its header (u32 key, u32 type, u32 size, u32 CRC-32 of these 12
// bytes), its data bytes, and a u32 CRC-32 of its header and data. A damaged
// object is dropped when the file is read, the others are kept; a damaged
// file header refuses the file. Files of version 1 (the same objects without
// checks of their own and without the header's, a CRC-32 of the whole file
// at its end) are still read, and refused when damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Nvm3Object {
  uint32_t type = 0;          // NVM3_OBJECTTYPE_DATA or NVM3_OBJECTTYPE_COUNTER
  std::vector<uint8_t> data;  // a counter: its value, 4 bytes little-endian
  bool operator==(const Nvm3Object&) const = default;
};
using Nvm3Objects = std::map<uint32_t, Nvm3Object>;

// The file's bytes for a set of objects, and back. Decoding keeps every
// sound object and describes each damaged one it dropped in *dropped ("object
// 0x87201 is damaged and was dropped"); it fails with *error when the file as
// a whole cannot be read (not a store file, a damaged header, a damaged file
// of version 1).
std::vector<uint8_t> nvm3_encode(const Nvm3Objects& objects);
bool nvm3_decode(const std::vector<uint8_t>& bytes, Nvm3Objects* objects, std::string* error,
                 std::vector<std::string>* dropped = nullptr);
// The objects of a store file; an absent file is an empty store. Each dropped
// object is a line on standard error naming the file and the object's key.
// False with *error naming the file and the reason when the file cannot be
// read or is refused; nvm3_load_file stops the simulation with that message.
bool nvm3_read_file(const std::string& path, Nvm3Objects* objects, std::string* error);
Nvm3Objects nvm3_load_file(const std::string& path);
// Reads the state folder's store now (the check before the chip leaves
// reset), with nvm3_read_file's result.
bool nvm3_load(std::string* error);

// The call names faults and the call log use: "nvm3_initDefault",
// "nvm3_readData", ... (every call of nvm3.h but the lock hooks).
bool nvm3_is_call(const std::string& name);
// The next `count` calls of `call` return `status` without touching the
// store (count 0 removes the fault).
void nvm3_fail(const std::string& call, uint32_t status, unsigned count);
// The n-th firmware call from now, whatever it is, returns `status` without
// touching the store (n 0 removes the fault); the calls still to come before
// it (0 once it has failed).
void nvm3_fail_nth(uint32_t n, uint32_t status);
uint32_t nvm3_fail_nth_pending();
// The calls made since the last clear, oldest first, at most the last 256:
// "nvm3_writeData(key=0x10001,len=116)=0x0".
std::vector<std::string> nvm3_calls();
void nvm3_clear_calls();

// Test access that bypasses the firmware and its lock hooks, as a flash
// programmer would: serialised with the firmware's calls, persisted like
// them before returning. Returns an ECODE_NVM3_* status.
uint32_t nvm3_host_write(uint32_t key, const Nvm3Object& object);
std::optional<Nvm3Object> nvm3_host_read(uint32_t key);
Nvm3Objects nvm3_host_objects();
// Flips one bit of the object under `key` in the store file, as a bit flip in
// flash would (in its first data byte, or in its check value when it holds
// no data), and reads the store again: the object is dropped with its line on
// standard error. ECODE_NVM3_ERR_KEY_NOT_FOUND when there is no such object.
uint32_t nvm3_host_damage(uint32_t key);

// Runs inside every firmware call while its lock is held, in place of the
// flash's busy time: tests let other threads run in the middle of a call.
void nvm3_set_busy_hook(std::function<void()> hook);

// Forgets the store, faults and call log, as at power-on (unit tests that
// run several devices in one process).
void nvm3_reset();

}  // namespace sim
