#include "fuzz_crypto.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "config/wifi_config.h"
#include "fuzz_link.h"
#include "intercom/intercom_channel.h"
#include "fuzz_runtime.h"
#include "sim/startup.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexu/core/kernel.h"
#include "vexu/core/record.h"

namespace fuzz_crypto {
namespace {

Intercom* intercom = nullptr;
std::mutex mutex;
std::vector<mainproc::Bytes> sent;

void on_wire(const IntercomFrame& frame_sent) {
  mainproc::Frame frame;
  memcpy(frame.data(), &frame_sent, frame.size());
  const mainproc::FrameError error = mainproc::validate_frame(frame);
  if (error != mainproc::FrameError::None) {
    fuzz_runtime::fail("the firmware sent a frame with %s", mainproc::frame_error_text(error));
  }
  // Meta frames are validated like the others but not kept, so they never show up in take or
  // sent_count.
  if (mainproc::frame_channel(frame) == static_cast<uint8_t>(mainproc::ChannelId::Meta)) return;
  const auto payload = mainproc::frame_payload(frame);
  std::lock_guard lock(mutex);
  sent.emplace_back(payload.begin(), payload.end());
}

}  // namespace

void start(std::optional<mainproc::ChannelId> channel) {
  sim::install_firmware_vectors();
  sl_mbedtls_init();
  if (sl_wifi_init(&wifi_config_client, nullptr, nullptr) != SL_STATUS_OK) {
    fuzz_runtime::fail("the network processor did not start");
  }
  vexu_record_create("wifi", nullptr);
  intercom = fuzz_link::start(on_wire, true);
  // Needs intercom already set, because deliver passes it to the link.
  if (channel) deliver(mainproc::ChannelId::Meta, mainproc::meta_channel_ready(*channel));
}

void deliver(mainproc::ChannelId channel, std::span<const uint8_t> payload) {
  const mainproc::Frame frame = mainproc::encode_frame(channel, payload);
  uint8_t bytes[INTERCOM_FRAME_SIZE];
  memcpy(bytes, frame.data(), sizeof bytes);
  if (!fuzz_link::receive(intercom, bytes)) fuzz_runtime::fail("the firmware rejected a well-formed frame");
  // Blocks the calling thread, which gives other firmware tasks time to act on the frame before
  // deliver returns.
  vexu_delay_ms(1);
}

bool opened(mainproc::ChannelId channel) {
  return intercom->channels[static_cast<unsigned>(channel)].rx_callback != nullptr;
}

std::vector<mainproc::Bytes> take() {
  std::lock_guard lock(mutex);
  return std::exchange(sent, {});
}

size_t sent_count() {
  std::lock_guard lock(mutex);
  return sent.size();
}

}  // namespace fuzz_crypto
