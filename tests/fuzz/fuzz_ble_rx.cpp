// libFuzzer target: the BLE service end to end. Frames of channel Ble from the
// main processor go through the link's receive dispatch into "BleSrv"; phones
// act on the network processor's BLE stack, whose events reach "BleWorker";
// everything the firmware sends back is decoded with the main processor's own
// decoder. The service runs on the real SDK stand-in and processor model.
//
// Input: steps, one header byte each (op = bits 7-5, n = bits 4-0):
//   0  a system Request: command (Init, Enable, Disable, GetStatus,
//      ForgetPairing, SetDeviceName by n % 6) with the next n bytes as data
//   1  a system Response for command 1 + n % 7 other than SetStatus
//   2  a service Update Request: service n % 5, one value for the
//      characteristic the next byte names, sized by the byte after (within
//      the characteristic's capacity), from the bytes after that
//   3  the main processor answers every phone write reported so far
//   4  a service frame with result false (any command byte: the next one)
//   5  a service Run, or an Update Response of the next n bytes (n odd)
//   6  a phone: n % 8 picks connect, disconnect, pair, MTU (next byte),
//      write (handle and size bytes, then the value), subscribe (handle
//      byte; indicate when n >= 8), confirm a held indication, or a second
//      phone that tries to connect
//   7  a pause of 4 x n ms
// The main processor's contract is kept by construction (well-formed headers
// and packs, values within capacity, no SetStatus, one Init per service), so
// any crash is a fault, as are a frame from the firmware that does not decode,
// and a frame on a channel other than Ble and Meta.
#include <cstring>
#include <vector>

#include "ble/ble.h"
#include "ble/service/ble_service.h"
#include "fuzz_link.h"
#include "fuzz_runtime.h"
#include "mainproc/ble.h"
#include "mainproc/wire.h"
#include "nvm/nvm.h"
#include "sim/nwp_ble.h"
#include "sim/startup.h"
#include "sl_wifi.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"

namespace {

namespace ble = mainproc::ble;

struct Target {
  Intercom* intercom = nullptr;
  std::vector<ble::Frame> writes;  // phone writes reported, not yet answered
  uint8_t capacity[5][3] = {};
};
Target target;

void on_wire(const IntercomFrame& sent) {
  mainproc::Frame frame;
  memcpy(frame.data(), &sent, frame.size());
  if (mainproc::validate_frame(frame) != mainproc::FrameError::None) fuzz_runtime::fail("a malformed frame");
  const auto payload = mainproc::frame_payload(frame);
  switch (static_cast<mainproc::ChannelId>(mainproc::frame_channel(frame))) {
    case mainproc::ChannelId::Meta: return;
    case mainproc::ChannelId::Ble: {
      auto f = ble::parse_frame(payload);
      if (!f) fuzz_runtime::fail("a Ble frame that does not decode: %s", mainproc::hex_string(payload).c_str());
      if (f->is(ble::Source::Service, ble::FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update))) {
        if (!ble::parse_pack(f->data)) fuzz_runtime::fail("an Update Request without a values pack");
        target.writes.push_back(*f);
      }
      return;
    }
    default: fuzz_runtime::fail("a frame on channel %u", mainproc::frame_channel(frame));
  }
}

void deliver(mainproc::ChannelId channel, std::span<const uint8_t> payload) {
  const mainproc::Frame frame = mainproc::encode_frame(channel, payload);
  uint8_t bytes[INTERCOM_FRAME_SIZE];
  memcpy(bytes, frame.data(), sizeof bytes);
  if (!fuzz_link::receive(target.intercom, bytes)) fuzz_runtime::fail("the firmware rejected a well-formed frame");
  vexu_delay_ms(1);
}

void send(const ble::Frame& f) { deliver(mainproc::ChannelId::Ble, ble::encode(f)); }

void phone(std::vector<std::string> w) {
  w.insert(w.begin(), "phone");
  sim::HostScope host;
  sim::nwp::ble::phone_command(w);
}

std::string hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s.empty() ? "-" : s;
}

void confirm_writes() {
  std::vector<ble::Frame> writes;
  writes.swap(target.writes);
  for (ble::Frame& f : writes) {
    f.frame_type = static_cast<uint8_t>(ble::FrameType::Response);
    send(f);
  }
}

void run_input(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t header = data[at++];
    const unsigned n = header & 0x1F;
    switch (header >> 5) {
      case 0: {
        static constexpr ble::SystemCommand kCommands[] = {
            ble::SystemCommand::Init,      ble::SystemCommand::Enable,        ble::SystemCommand::Disable,
            ble::SystemCommand::GetStatus, ble::SystemCommand::ForgetPairing, ble::SystemCommand::SetDeviceName};
        const size_t length = std::min<size_t>(n, size - at);
        send(ble::system_request(kCommands[n % 6], mainproc::Bytes(data + at, data + at + length)));
        at += length;
        break;
      }
      case 1: {
        uint8_t command = static_cast<uint8_t>(1 + n % 7);
        if (command == 5) command = 4;
        ble::Frame f = ble::system_request(static_cast<ble::SystemCommand>(command));
        f.frame_type = static_cast<uint8_t>(ble::FrameType::Response);
        send(f);
        break;
      }
      case 2: {
        const uint16_t service = n % 5;
        const uint8_t chars = service_config[service]->char_count;
        const uint8_t index = next() % chars;
        const uint8_t capacity = target.capacity[service][index];
        if (capacity == 0) break;
        const size_t length = 1 + next() % capacity;
        mainproc::Bytes value;
        for (size_t i = 0; i < length; ++i) value.push_back(next());
        send(ble::service_frame(static_cast<ble::Service>(service), ble::FrameType::Request,
                                ble::ServiceCommand::Update, ble::encode_pack({{index, value}})));
        break;
      }
      case 3: confirm_writes(); break;
      case 4: {
        ble::Frame f = ble::service_frame(static_cast<ble::Service>(n % 5),
                                          n & 0x10 ? ble::FrameType::Response : ble::FrameType::Request,
                                          ble::ServiceCommand::Update);
        f.command = next();
        f.result = false;
        send(f);
        break;
      }
      case 5: {
        const auto service = static_cast<ble::Service>(n % 5);
        if (n % 2 == 0) {
          send(ble::service_frame(service, ble::FrameType::Request, ble::ServiceCommand::Run));
        } else {
          const size_t length = std::min<size_t>(n, size - at);
          send(ble::service_frame(service, ble::FrameType::Response, ble::ServiceCommand::Update,
                                  mainproc::Bytes(data + at, data + at + length)));
          at += length;
        }
        break;
      }
      case 6: {
        switch (n % 8) {
          case 0: phone({"connect", "p"}); break;
          case 1: phone({"disconnect", "p"}); break;
          case 2: phone({"pair", "p"}); break;
          case 3: phone({"mtu", "p", std::to_string(23 + next())}); break;
          case 4: {
            const std::string handle = std::to_string(next() % 48);
            const size_t length = std::min<size_t>(next() % 250, size - at);
            phone({"write", "p", handle, hex(data + at, length)});
            at += length;
            break;
          }
          case 5: phone({"subscribe", "p", std::to_string(next() % 48), n >= 8 ? "indicate" : "notify"}); break;
          case 6: phone({"ack", "p", "now"}); break;
          default: phone({"connect", "q"}); break;
        }
        break;
      }
      default: vexu_delay_ms(4 * n); break;
    }
  }
  // The main processor answers what is left, and the device settles.
  for (int i = 0; i < 3; ++i) {
    vexu_delay_ms(20);
    confirm_writes();
  }
  phone({"disconnect", "p"});
  phone({"disconnect", "q"});
  vexu_delay_ms(20);
  confirm_writes();
}

void setup() {
  vexu_log_set_level(VexuLogLevelWarn);
  sim::install_firmware_vectors();
  target.intercom = fuzz_link::start(on_wire, true);
  sl_wifi_device_configuration_t config = {};
  config.boot_config.coex_mode = 13;
  if (sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) fuzz_runtime::fail("the processor did not start");
  vexu_record_create("wifi", nullptr);
  nvm_on_system_start();
  VexuThread* thread = vexu_thread_alloc_service("BleSrv", 4096, ble_srv, nullptr);
  vexu_thread_set_appid(thread, "ble");
  vexu_thread_start(thread);
  deliver(mainproc::ChannelId::Meta, mainproc::meta_channel_ready(mainproc::ChannelId::Ble));
  vexu_record_open(RECORD_BLE);
  // The main processor brings BLE up once, as it does at every start.
  send(ble::system_request(ble::SystemCommand::Init));
  for (uint16_t i = 0; i < ble::kServiceCount; ++i) {
    const auto service = static_cast<ble::Service>(i);
    const auto values = ble::default_values(service);
    const BleServiceDescriptor* d = service_config[i];
    for (uint8_t c = 0; c < d->char_count; ++c) target.capacity[i][c] = d->char_descriptors[c].initial_data_size;
    for (const ble::Value& v : values) {
      if (target.capacity[i][v.index] == 0) target.capacity[i][v.index] = static_cast<uint8_t>(v.data.size());
    }
    send(ble::service_frame(service, ble::FrameType::Request, ble::ServiceCommand::Init, ble::encode_pack(values)));
  }
  send(ble::system_request(ble::SystemCommand::Enable));
  phone({"add", "p"});
  phone({"add", "q", "rpa"});
  vexu_delay_ms(50);
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
