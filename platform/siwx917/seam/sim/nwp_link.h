// The link between the application core and the network processor: the one
// interface the SDK reaches the processor through.
//
// Everything crosses it as data. The SDK sends a message per call (the call's
// name, its parameters as text for the processor's call log, and its
// arguments as bytes) and waits; the processor runs it on its own thread and
// answers with a completion (the status and the reply's bytes), then raises
// the NWP interrupt line, whose handler wakes the SDK's command thread.
// Events the processor raises by itself (an id and its bytes) travel the
// same way on the event queue. No pointer into the firmware's memory ever
// crosses: the SDK copies arguments in and replies out on its own side.
//
// The bytes of a message or a reply are the call's own layout: fields in
// order, each as it is in memory (trivially copyable values), runs of bytes
// and texts behind a 32-bit length. Both sides write and read them with
// Args and Reader below. They live in the host's heap (HostBytes), whichever
// side made them, since the other side frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sim/core.h"

namespace sim::nwp {

using Status = uint32_t;

// Statuses of the processor's own (the SDK's sl_status_t values).
constexpr Status kOk = 0x0000;
constexpr Status kFail = 0x0001;
constexpr Status kNotInitialized = 0x0011;
constexpr Status kInvalidParameter = 0x0021;

// The common flash: what one request carries at most, and the sector an
// erase clears.
constexpr uint32_t kFlashMaxRequest = 1400;
constexpr uint32_t kFlashSectorSize = 0x1000;

// Bytes that cross the link.
using HostBytes = std::vector<uint8_t, sim::HostAllocator<uint8_t>>;

// Writes a message's arguments or a reply.
class Args {
 public:
  template <typename T>
  Args& put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain values cross the link");
    append(&value, sizeof value);
    return *this;
  }
  // A run of bytes behind its 32-bit length.
  Args& bytes(const void* data, size_t size) {
    put(static_cast<uint32_t>(size));
    append(data, size);
    return *this;
  }
  Args& text(std::string_view s) { return bytes(s.data(), s.size()); }
  // A run that may be missing (a null pointer of the caller's): a flag, then
  // the run when there is one.
  Args& optional_bytes(const void* data, size_t size) {
    put<uint8_t>(data != nullptr);
    if (data != nullptr) bytes(data, size);
    return *this;
  }
  const HostBytes& data() const { return data_; }
  HostBytes take() { return std::move(data_); }

 private:
  void append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
  }
  HostBytes data_;
};

// Reads what Args wrote, in the same order. A read past the end gives zeros
// (an empty run) and leaves ok() false.
class Reader {
 public:
  explicit Reader(const HostBytes& data) : data_(data.data()), size_(data.size()) {}
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>, "only plain values cross the link");
    T value{};
    if (take(sizeof value)) std::memcpy(&value, data_ + at_ - sizeof value, sizeof value);
    return value;
  }
  // A run written by Args::bytes: where it starts in the message, and its size.
  struct Run {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  Run bytes() {
    const uint32_t n = get<uint32_t>();
    if (!take(n)) return {};
    return {data_ + at_ - n, n};
  }
  std::string text() {
    Run r = bytes();
    return std::string(reinterpret_cast<const char*>(r.data), r.size);
  }
  // A run written by Args::optional_bytes: a null `data` when it was missing.
  Run optional_bytes() { return get<uint8_t>() != 0 ? bytes() : Run{}; }
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == size_; }

 private:
  bool take(size_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The start command's arguments: the boot configuration the processor is
// started with (the SDK's device configuration, flattened). The start call
// comes without parameters: the processor's call log shows its configuration
// in its own words.
struct BootConfig {
  uint32_t boot_option = 0;
  uint32_t band = 0;
  uint32_t region = 0;
  uint32_t oper_mode = 0;
  uint32_t coex_mode = 0;
  uint32_t feature_bit_map = 0;
  uint32_t tcp_ip_feature_bit_map = 0;
  uint32_t custom_feature_bit_map = 0;
  uint32_t ext_custom_feature_bit_map = 0;
  uint32_t bt_feature_bit_map = 0;
  uint32_t ext_tcp_ip_feature_bit_map = 0;
  uint32_t ble_feature_bit_map = 0;
  uint32_t ble_ext_feature_bit_map = 0;
  uint32_t config_feature_bit_map = 0;
  bool mac_address_given = false;  // the configuration brought a MAC of its own
  uint8_t tx_ta_pool = 0, rx_ta_pool = 0, global_ta_pool = 0;
  uint8_t efuse_data_type = 0;
  uint8_t nwp_fw_image_number = 0;
};

// A call to the processor. `tag` comes back with the completion (the waiting
// caller).
struct Message {
  std::string call;
  std::string params;
  HostBytes args;
  uintptr_t tag = 0;
  uint64_t submitted_ns = 0;  // set by submit
};

// The processor's answer: the status and the reply's bytes. The reply is
// empty when the call's work did not run (an injected failure).
struct Completion {
  uintptr_t tag = 0;
  Status status = kOk;
  HostBytes reply;
};

// An event the processor raises by itself (an id and its payload).
struct Event {
  uint32_t id = 0;
  std::vector<uint8_t> data;
  uint32_t rx_bytes = 0;  // what it holds of the receive buffer (received frames)
};

// Queues a message (built in the host's heap). Virtual time stands still
// until it is answered.
void submit(Message message);
// Called by the SDK's threads after the NWP interrupt: the next completion or
// event, false when there is none.
bool take_completion(Completion* out);
bool take_event(Event* out);
// Whether a completion or an event waits to be taken (the processor's
// interrupt status, for the handler to wake only the thread with work).
bool completion_waiting();
bool event_waiting();
// A call that never crosses to the processor: one the SDK does on its own
// side (its own stores), or any call before the processor is started. The
// processor's call log still shows it, and faults and actions armed for it
// apply as to the processor's calls. `*status` is what the SDK's answer
// gives; true when the SDK is to do the work, false with *status the
// injected failure's.
bool answered_here(Message message, Status* status);

// The processor's interrupt line (TASS_P2P: the network processor to the
// application core).
unsigned interrupt_exception();

}  // namespace sim::nwp
