// Channel Ble as the main processor sees it: 12-byte-header frames (system
// frames that bring the BLE peripheral up and report its state, service
// frames that carry the values of its five GATT services), the values pack,
// the status payload, and a client that brings BLE up and answers the
// device's requests.
//
// Written from the wire format alone, like the rest of this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mainproc/wire.h"

namespace mainproc {

class Link;
using Millis = std::chrono::milliseconds;

namespace ble {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxFrameSize = 499;  // a whole frame is shorter than 500 bytes
inline constexpr size_t kMaxDataSize = kMaxFrameSize - kHeaderSize;

enum class Source : uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class FrameType : uint8_t { Unknown = 0, Request = 1, Response = 2 };
enum class SystemCommand : uint8_t {
  Init = 1,
  Enable = 2,
  Disable = 3,
  GetStatus = 4,
  SetStatus = 5,
  ForgetPairing = 6,
  SetDeviceName = 7,
};
enum class ServiceCommand : uint8_t { Init = 1, Run = 2, Update = 3 };
enum class Service : uint16_t { DeviceInfo = 0, Battery = 1, NordicUart = 2, Hm10Uart = 3, DeviceEvents = 4 };
inline constexpr uint16_t kServiceCount = 5;
enum class Status : uint8_t {
  Reset = 0,
  Initialization = 1,
  Ready = 2,
  Advertising = 3,
  Connectable = 4,
  Connected = 5,
  Error = 6,
};

struct Frame {
  uint8_t source = 0;
  uint8_t frame_type = 0;
  uint8_t command = 0;
  uint16_t service_index = 0;
  bool result = true;
  Bytes data;
  uint8_t padding0 = 0;  // not interpreted; kept so that tests can check echoes
  uint8_t padding1 = 0;

  bool is(Source s, FrameType t, uint8_t c) const {
    return source == static_cast<uint8_t>(s) && frame_type == static_cast<uint8_t>(t) && command == c;
  }
};

// Exactly 12 + data bytes; throws std::invalid_argument when the frame would
// not be shorter than 500 bytes.
Bytes encode(const Frame& frame);
// A payload of at least 12 bytes whose data_size is the rest and shorter
// than 500 in all; nullopt otherwise.
std::optional<Frame> parse_frame(std::span<const uint8_t> payload);
// "system response init result=1 data=..." for logs and the tool.
std::string describe(const Frame& frame);

Frame system_request(SystemCommand command, Bytes data = {});
Frame service_frame(Service service, FrameType type, ServiceCommand command, Bytes data = {});

// One entry of a values pack: a characteristic's index in its service and
// its value.
struct Value {
  uint8_t index = 0;
  Bytes data;
  bool operator==(const Value&) const = default;
};
Bytes encode_pack(const std::vector<Value>& values);
// A pack that fills `data` exactly; nullopt otherwise.
std::optional<std::vector<Value>> parse_pack(std::span<const uint8_t> data);

// The status payload: 19 bytes, the status and the phone's address text.
struct State {
  uint8_t status = 0;
  std::string address;  // "" when no phone is connected
};
std::optional<State> parse_state(std::span<const uint8_t> data);
std::string status_name(uint8_t status);

// Values a main processor gives each service at its Init.
std::vector<Value> default_values(Service service);

// The main processor's side of channel Ble on a link that is up.
class Client {
 public:
  explicit Client(Link& link) : link_(link) {}

  void send(const Frame& frame);
  // The next Ble frame (first those set aside by the waits below); throws
  // LinkError for a malformed one; nullopt on timeout.
  std::optional<Frame> recv(Millis timeout);
  // The next frame for which `match` holds; frames that do not match are
  // kept, in order, for recv. nullopt on timeout.
  std::optional<Frame> wait_for(const std::function<bool(const Frame&)>& match, Millis timeout);
  // Sends a system Request and waits for its Response.
  std::optional<Frame> call(SystemCommand command, Bytes data, Millis timeout);
  // Sends a service Init Request and waits for the service's Init Response.
  std::optional<Frame> init_service(Service service, const std::vector<Value>& values, Millis timeout);
  // Sends a host Update Request and waits for the service's Update Response.
  std::optional<Frame> update(Service service, const std::vector<Value>& values, Millis timeout);
  // Init, the five service Inits with default_values, Enable; the Enable
  // response. Throws LinkError when a step gets no answer or fails.
  Frame bring_up(Millis timeout);
  // Answers a phone's write that the device reported (an Update Request
  // from a service) with the Update Response naming the same values.
  void confirm_write(const Frame& update_request);

 private:
  Link& link_;
  std::deque<Frame> kept_;
};

}  // namespace ble
}  // namespace mainproc
