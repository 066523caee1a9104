// Channel Ble's formats and the main processor's client.
#include "mainproc/ble.h"

#include <chrono>
#include <stdexcept>

#include "mainproc/link.h"

namespace mainproc::ble {

namespace {

// The command byte indexes these name tables directly. describe repeats their lengths as the
// literal bounds 8 and 4, and status_name uses 7, so an added name needs its bound raised as well.
constexpr const char* kSystemNames[] = {"unknown",    "init",       "enable",         "disable",
                                        "get-status", "set-status", "forget-pairing", "set-device-name"};
constexpr const char* kServiceCommandNames[] = {"unknown", "init", "run", "update"};
constexpr const char* kStatusNames[] = {"reset",       "initialization", "ready", "advertising",
                                        "connectable", "connected",      "error"};
// Listed in service index order. bring_up and describe index it up to kServiceCount, so it must
// hold a name for each service.
constexpr const char* kServiceNames[] = {"device-info", "battery", "nordic-uart", "hm10-uart", "device-events"};

// The bytes carry no terminating zero: "1.0.0" becomes five bytes, and the length travels in the
// values pack.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Multi-byte fields go out low byte first, written byte by byte so the host's own byte order does
// not matter. Data of 487 bytes (0x1E7) gives the length bytes E7 01 00 00. Oversized data throws
// before anything is built.
Bytes encode(const Frame& f) {
  if (f.data.size() > kMaxDataSize) throw std::invalid_argument("Ble frame data longer than 487 bytes");
  Bytes out(kHeaderSize + f.data.size());
  out[0] = f.source;
  out[1] = f.frame_type;
  out[2] = f.command;
  out[3] = f.padding0;
  out[4] = static_cast<uint8_t>(f.service_index);
  out[5] = static_cast<uint8_t>(f.service_index >> 8);
  out[6] = f.result ? 1 : 0;
  out[7] = f.padding1;
  const auto n = static_cast<uint32_t>(f.data.size());
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::copy(f.data.begin(), f.data.end(), out.begin() + kHeaderSize);
  return out;
}

// The inverse of encode, strict about form but not about meaning: unknown sources, types and
// commands still parse, and describe prints them by number. The size check comes first because the
// header bytes are read right after it.
std::optional<Frame> parse_frame(std::span<const uint8_t> p) {
  if (p.size() < kHeaderSize || p.size() > kMaxFrameSize) return std::nullopt;
  // The top byte is widened to unsigned before its shift; as a promoted int, a value of 0x80 or
  // more would be shifted into the sign bit.
  const uint32_t n = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
  // The length field must account for exactly the bytes after the header, so both truncated frames
  // and trailing bytes are refused. The result byte may only be 0 or 1.
  if (n != p.size() - kHeaderSize || p[6] > 1) return std::nullopt;
  Frame f;
  f.source = p[0];
  f.frame_type = p[1];
  f.command = p[2];
  f.padding0 = p[3];
  f.service_index = static_cast<uint16_t>(p[4] | p[5] << 8);
  f.result = p[6] != 0;
  f.padding1 = p[7];
  f.data.assign(p.begin() + kHeaderSize, p.end());
  return f;
}

// Builds one line from left to right: source, type, command, result, then the data in the most
// readable form that fits. Data that does not parse as a status or a values pack falls through to
// the plain hex dump at the end.
std::string describe(const Frame& f) {
  std::string s;
  if (f.source == static_cast<uint8_t>(Source::System)) {
    s = "system";
  } else if (f.source == static_cast<uint8_t>(Source::Service)) {
    s = std::string("service ") + (f.service_index < kServiceCount ? kServiceNames[f.service_index] : "?");
  } else {
    s = "source" + std::to_string(f.source);
  }
  s += f.frame_type == 1 ? " request" : f.frame_type == 2 ? " response" : " type" + std::to_string(f.frame_type);
  if (f.source == static_cast<uint8_t>(Source::System) && f.command < 8) {
    s += std::string(" ") + kSystemNames[f.command];
  } else if (f.source == static_cast<uint8_t>(Source::Service) && f.command < 4) {
    s += std::string(" ") + kServiceCommandNames[f.command];
  } else {
    s += " command" + std::to_string(f.command);
  }
  s += f.result ? " result=1" : " result=0";
  if (f.source == static_cast<uint8_t>(Source::System) &&
      (f.command == static_cast<uint8_t>(SystemCommand::SetStatus) ||
       f.command == static_cast<uint8_t>(SystemCommand::GetStatus))) {
    // A request for the status normally has no state in it; parse_state then returns nothing and
    // the line goes on without a status.
    if (auto st = parse_state(f.data)) {
      return s + " status=" + status_name(st->status) + (st->address.empty() ? "" : " address=" + st->address);
    }
  }
  if (f.source == static_cast<uint8_t>(Source::Service) && f.command == static_cast<uint8_t>(ServiceCommand::Update)) {
    if (auto pack = parse_pack(f.data)) {
      // Each value is shown as its index and hex bytes, so a pack holding index 2 with one byte 0A
      // adds " [2]=" and that byte's hex.
      for (const Value& v : *pack) s += " [" + std::to_string(v.index) + "]=" + hex_string(v.data);
      return s;
    }
  }
  if (!f.data.empty()) s += " data=" + hex_string(f.data);
  return s;
}

// service_index and result keep the defaults of Frame, since a system command addresses no
// service.
Frame system_request(SystemCommand command, Bytes data) {
  Frame f;
  f.source = static_cast<uint8_t>(Source::System);
  f.frame_type = static_cast<uint8_t>(FrameType::Request);
  f.command = static_cast<uint8_t>(command);
  f.data = std::move(data);
  return f;
}

Frame service_frame(Service service, FrameType type, ServiceCommand command, Bytes data) {
  Frame f;
  f.source = static_cast<uint8_t>(Source::Service);
  f.frame_type = static_cast<uint8_t>(type);
  f.command = static_cast<uint8_t>(command);
  f.service_index = static_cast<uint16_t>(service);
  f.data = std::move(data);
  return f;
}

// The layout is a count byte, then index, length and data for each value. Count and length are
// single bytes, hence both limits of 255; past them the cast would silently cut the number. An
// empty list gives the single byte 0.
Bytes encode_pack(const std::vector<Value>& values) {
  if (values.size() > 255) throw std::invalid_argument("a values pack holds at most 255 entries");
  Bytes out{static_cast<uint8_t>(values.size())};
  for (const Value& v : values) {
    if (v.data.size() > 255) throw std::invalid_argument("a value is at most 255 bytes");
    out.push_back(v.index);
    out.push_back(static_cast<uint8_t>(v.data.size()));
    out.insert(out.end(), v.data.begin(), v.data.end());
  }
  return out;
}

// Reads what encode_pack writes. For 01 05 02 AA BB, the count is 1, index 5 has length 2, and the
// position moves from 1 to 5, the size of the input, so the pack is accepted.
std::optional<std::vector<Value>> parse_pack(std::span<const uint8_t> d) {
  if (d.empty()) return std::nullopt;
  std::vector<Value> values;
  size_t at = 1;
  for (unsigned i = 0; i < d[0]; ++i) {
    // The order of the two tests matters: the first proves that the index and length bytes exist
    // before the second reads the length. Together they keep the position within the input, so the
    // unsigned subtractions cannot wrap.
    if (d.size() - at < 2 || d.size() - at - 2 < d[at + 1]) return std::nullopt;
    Value v;
    v.index = d[at];
    v.data.assign(d.begin() + static_cast<long>(at) + 2, d.begin() + static_cast<long>(at) + 2 + d[at + 1]);
    at += 2 + d[at + 1];
    values.push_back(std::move(v));
  }
  // Bytes left over after the last counted value make the whole pack invalid.
  if (at != d.size()) return std::nullopt;
  return values;
}

// A state is exactly 19 bytes: the status, then 18 bytes of address text. The text ends at the
// first zero byte, or fills all 18 when there is none; a leading zero gives an empty address,
// which describe leaves out.
std::optional<State> parse_state(std::span<const uint8_t> d) {
  if (d.size() != 19) return std::nullopt;
  State s;
  s.status = d[0];
  for (size_t i = 1; i < 19 && d[i] != 0; ++i) s.address.push_back(static_cast<char>(d[i]));
  return s;
}

// A value beyond the table still gets a printable name: 7 becomes "status7".
std::string status_name(uint8_t status) {
  return status < 7 ? kStatusNames[status] : "status" + std::to_string(status);
}

// These are the starting values that bring_up sends with each service's Init. The first number of
// each pair is the value's index, the second its bytes.
std::vector<Value> default_values(Service service) {
  switch (service) {
    case Service::DeviceInfo: return {{0, text("R39-000001")}, {1, text("R39 rev B")}, {2, text("1.0.0")}};
    case Service::Battery: return {{0, {100}}, {1, {0, 0, 0}}};
    case Service::NordicUart: return {{2, {0, 0, 0, 0}}};
    case Service::Hm10Uart: return {{1, text("ready")}};
    case Service::DeviceEvents: return {{0, {0, 0, 0, 0}}};
  }
  // Reached only by a number that is none of the named services.
  return {};
}

void Client::send(const Frame& frame) { link_.send(ChannelId::Ble, encode(frame)); }

std::optional<Frame> Client::recv(Millis timeout) {
  // Frames that wait_for set aside come out first, oldest first and without touching the link, so
  // callers see them in the order of arrival.
  if (!kept_.empty()) {
    Frame f = std::move(kept_.front());
    kept_.pop_front();
    return f;
  }
  auto payload = link_.recv(ChannelId::Ble, timeout);
  // Nothing here tells a timeout from a dead link; a caller that needs the difference asks the
  // link itself, as run_ble_tool does.
  if (!payload) return std::nullopt;
  auto frame = parse_frame(*payload);
  if (!frame) throw LinkError("malformed Ble frame: " + hex_string(*payload));
  return frame;
}

// Searches the kept frames first, then reads the link until a match or the deadline. Frames that
// do not match are kept rather than dropped, so a phone write that arrives while a response is
// awaited is still delivered by a later recv.
std::optional<Frame> Client::wait_for(const std::function<bool(const Frame&)>& match, Millis timeout) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (match(*it)) {
      Frame f = std::move(*it);
      kept_.erase(it);
      return f;
    }
  }
  // One deadline covers the whole wait; restarting the timeout for each frame would let steady
  // unrelated traffic stretch it without end.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // Zero is still allowed through, so a timeout of 0 takes a frame that is already waiting.
    if (left.count() < 0) return std::nullopt;
    auto payload = link_.recv(ChannelId::Ble, left);
    if (!payload) return std::nullopt;
    auto frame = parse_frame(*payload);
    if (!frame) throw LinkError("malformed Ble frame: " + hex_string(*payload));
    if (match(*frame)) return frame;
    kept_.push_back(std::move(*frame));
  }
}

// The response is matched by command alone and its result flag is not examined, so a caller must
// check result as well as the presence of a frame.
std::optional<Frame> Client::call(SystemCommand command, Bytes data, Millis timeout) {
  send(system_request(command, std::move(data)));
  const auto c = static_cast<uint8_t>(command);
  return wait_for([c](const Frame& f) { return f.is(Source::System, FrameType::Response, c); }, timeout);
}

namespace {

// The values are captured by copy because the returned predicate outlives this function's
// parameters. Checking the service index as well keeps one service's answer from being taken for
// another's, and requiring a Response leaves phone writes, which are Update requests, for recv.
auto service_response(Service service, ServiceCommand command) {
  return [=](const Frame& f) {
    return f.is(Source::Service, FrameType::Response, static_cast<uint8_t>(command)) &&
           f.service_index == static_cast<uint16_t>(service);
  };
}

}  // namespace

std::optional<Frame> Client::init_service(Service service, const std::vector<Value>& values, Millis timeout) {
  send(service_frame(service, FrameType::Request, ServiceCommand::Init, encode_pack(values)));
  return wait_for(service_response(service, ServiceCommand::Init), timeout);
}

std::optional<Frame> Client::update(Service service, const std::vector<Value>& values, Millis timeout) {
  send(service_frame(service, FrameType::Request, ServiceCommand::Update, encode_pack(values)));
  return wait_for(service_response(service, ServiceCommand::Update), timeout);
}

// The order is the system Init, an Init for each service in index order, then Enable, each step
// waiting for its answer. The timeout applies to each step, not to the whole sequence. The Enable
// response is returned whatever its result, for the caller to judge.
Frame Client::bring_up(Millis timeout) {
  auto init = call(SystemCommand::Init, {}, timeout);
  if (!init) throw TimeoutError("no answer to the BLE Init within " + std::to_string(timeout.count()) + " ms");
  for (uint16_t i = 0; i < kServiceCount; ++i) {
    auto s = static_cast<Service>(i);
    auto reply = init_service(s, default_values(s), timeout);
    if (!reply) {
      throw TimeoutError(std::string("no answer to the Init of service ") + kServiceNames[i] + " within " +
                         std::to_string(timeout.count()) + " ms");
    }
    if (!reply->result) {
      // A service that refuses its Init puts the reason in the response data, which is shown here
      // as text.
      throw LinkError(std::string("service ") + kServiceNames[i] +
                      " is not ready: " + std::string(reply->data.begin(), reply->data.end()));
    }
  }
  auto enable = call(SystemCommand::Enable, {}, timeout);
  if (!enable) throw TimeoutError("no answer to Enable within " + std::to_string(timeout.count()) + " ms");
  return *enable;
}

// Service, command and data are echoed unchanged, so the answer matches the write it confirms;
// only the frame type and the result differ.
void Client::confirm_write(const Frame& update_request) {
  Frame f = update_request;
  f.frame_type = static_cast<uint8_t>(FrameType::Response);
  f.result = true;
  send(f);
}

}  // namespace mainproc::ble
