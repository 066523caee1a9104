// The simulated network processor: the chip's second core, which the
// application core reaches only through the link (sim/nwp_link.h), a message
// per SDK call. The model runs each on its own host thread (never firmware
// code) with the handler its part installed, then queues the completion and
// raises the NWP interrupt line. Events the processor raises by itself travel
// the same way on the event queue.
//
// Every call is logged with its parameters and its status, and can be made
// to fail on demand (`fail`): the board endpoint's `nwp` words use both.
//
// Parts: the boot state (here), the common flash (nwp_flash), the crypto
// engine and TRNG (nwp_crypto), Wi-Fi (nwp_wifi, nwp_wifi_rf) and BLE
// (nwp_ble); each part's calls in its nwp_*_commands.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/nwp_link.h"

namespace sim::nwp {

constexpr Status kFlashFailure = 0x10035;  // the flash controller refused the request

enum class BootState { NotStarted, Started };

// ---- the processor's own side ----

// The processor's receive buffer: frames from the air wait there until the
// SDK has taken them. A frame that does not fit is dropped, as the chip drops
// what its buffer cannot hold.
constexpr size_t kRxBufferSize = 16384;
struct RxBufferStats {
  size_t used = 0;        // bytes of frames waiting
  uint64_t received = 0;  // frames that found room
  uint64_t dropped = 0;   // frames that did not
};

// Queues an event and raises the interrupt (for the processor's parts).
void raise_event(Event event);
// Queues a received frame's event in the receive buffer; false (counted) when
// it does not fit.
bool raise_received_frame(Event event);
RxBufferStats rx_buffer_stats();

// A step the processor takes by itself (a scan's end): logged, and open to
// faults and actions, as a call is. kOk unless a failure is injected.
Status own_step(std::string call, std::string params);

// ---- the processor's side of the link (sim/nwp_link.h) ----
// A call's work: reads the message's arguments, writes the reply, returns
// the status. Runs on the processor's thread, in host memory.
using Handler = std::function<Status(Reader& args, Args& reply)>;
// Answers `call` (one of the names in sim/nwp_calls.h) with `handler`.
void handle(const char* call, Handler handler);

// ---- boot state ----
BootState boot_state();
BootConfig boot_config();
// A boot configuration as the call log and the board words show it
// ("boot_option=0x1 band=0x0 ...").
std::string describe(const BootConfig& config);
// Starts the processor with `config` (a second start is a reboot into it:
// everything volatile is dropped, persistent parts stay). Runs on the
// processor's thread as part of the start command.
void boot(const BootConfig& config);
void shut_down();
// A part's reaction to a (re)boot or shut-down: drop connections, tests...
void on_reboot(std::function<void()> hook);

// ---- faults on demand ----
// The next `count` calls of `call` (after `after` more that succeed) return
// `status` without doing their work. False when `call` is not a name the
// processor knows.
bool fail(const std::string& call, Status status, uint32_t count, uint32_t after = 0);
void clear_failures();
// Runs `action` (host code) once, the next time the processor runs `call`:
// before its work, or right after it (before the caller has the answer).
// False when `call` is not a name the processor knows.
bool at_call(const std::string& call, bool after_work, std::function<void()> action);
// Names of the calls the processor knows (for `nwp fail` and `help`).
std::vector<std::string> known_calls();

// ---- call log ----
struct CallRecord {
  std::string call;
  std::string params;
  Status status;
};
std::vector<CallRecord> call_log();
void clear_call_log();

// Forgets everything (state, queues, failures, log, persistent parts loaded
// from the state folder are read again on next use). For tests.
void reset();

}  // namespace sim::nwp

// ---- common flash (nwp_flash.cpp) ----
// NOR flash: a write can only clear bits (it ANDs the data into the cells),
// an erase sets whole 4 KiB sectors back to 0xFF. Kept in the state folder's
// "nwp_common_flash.bin" (each write replaces the file atomically, and counts
// as done only once it is on disk), in memory without a state folder.
namespace sim::nwp {
constexpr uint32_t kFlashSize = 0x6000;  // the key-store region 0x0000-0x4FFF and one spare sector

Status flash_read(uint32_t address, uint8_t* out, uint32_t length);
Status flash_write(uint32_t address, const uint8_t* data, uint32_t length);
Status flash_erase(uint32_t address, uint32_t length);
// The whole flash, and replacing it (provisioning, fixtures, tests).
std::vector<uint8_t> flash_image();
void flash_set_image(const std::vector<uint8_t>& image);
// True for a fresh device: no flash file in the state folder (always without one).
bool flash_is_fresh();
// Reads the state folder's flash file now, for the check before the chip
// leaves reset: false with *error when the file is there but is not a
// common flash (exactly kFlashSize bytes, regular, readable); the file is
// then left as it is.
bool flash_load(std::string* error);

// ---- crypto engine and TRNG (nwp_crypto.cpp) ----
enum class AesMode : uint32_t { Cbc = 1, Ecb = 2, Ctr = 3 };
enum class Sha : uint32_t { Sha1 = 1, Sha256 = 2, Sha384 = 3, Sha512 = 4, Sha224 = 5 };

// A key as a request carries it: plain, or in the engine's wrapped form.
struct Key {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;  // bytes at `bytes`
  bool wrapped = false;
  const uint8_t* wrap_iv = nullptr;  // 16 bytes, for wrapped keys
};

size_t sha_size(Sha sha);
Status aes(AesMode mode, bool encrypt, const Key& key, uint32_t key_size, const uint8_t* iv, const uint8_t* in,
           uint32_t length, uint8_t* out);
Status sha(Sha sha, const uint8_t* message, uint32_t length, uint8_t* digest);
// HMAC with SHA-1 (1), SHA-256 (2), SHA-384 (3) or SHA-512 (4).
Status hmac(Sha sha, const Key& key, const uint8_t* message, uint32_t length, uint8_t* out);
// `curve_bits` 224 or 256; a DER signature of at most 72 bytes. With
// `is_digest` the message is already its `sha` digest.
Status ecdsa_sign(uint32_t curve_bits, Sha sha, const Key& private_key, uint32_t private_key_size,
                  const uint8_t* message, uint32_t length, bool is_digest, uint8_t* signature,
                  uint32_t* signature_length);
Status ecdsa_verify(uint32_t curve_bits, Sha sha, const uint8_t* public_key, uint32_t public_key_size,
                    const uint8_t* message, uint32_t length, const uint8_t* signature, uint32_t signature_length,
                    bool* valid);
// Wraps `size` plain bytes under the device's root key with `wrap_iv`. With
// `padding`, *out_size is the padded length of an HMAC key for `hmac_sha`;
// without, the wrapped length is `size` rounded up to 16. Wrapped bytes never
// equal the plain ones.
Status wrap(const uint8_t* key, uint32_t size, bool padding, Sha hmac_sha, const uint8_t* wrap_iv, uint8_t* out,
            uint32_t* out_size);
// The plain key behind a wrapped one (for the engine's own use and tests).
bool unwrap(const uint8_t* wrapped, uint32_t size, const uint8_t* wrap_iv, std::vector<uint8_t>* plain);
// The padded length the engine gives an HMAC key of `size` bytes.
uint32_t hmac_padded_size(uint32_t size, Sha hmac_sha);

Status trng_entropy();
Status trng_program_key(const uint32_t* key, uint32_t words);
Status trng_get_random(uint8_t* out, uint32_t length);

// The device-unique root key: "nwp_device_key.bin" in the state folder,
// made once per device, on first use.
std::vector<uint8_t> device_root_key();
// Reads the state folder's root key now, for the check before the chip
// leaves reset: false with *error when the file is there but is not a root
// key (exactly 32 bytes, regular, readable); the file is then left as it is.
bool root_key_load(std::string* error);
}  // namespace sim::nwp
