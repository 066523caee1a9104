// Frames from the air to the main processor: the data path's own queue
// between the radio's receive thread and channel WifiData.
//
// The SDK's receive thread also carries every Wi-Fi event, and it runs above
// every service: it must never wait for the link. It only copies a frame into
// the queue, or drops it (counted) when the queue has no room; the thread
// "WifiDataTx" sends the queued frames in order, each one whole: a frame
// longer than one WifiData frame leaves as its pieces back to back, or not at
// all.
#include <string.h>

#include <algorithm>
#include <array>

#include "intercom/intercom_channel.h"
#include "intercom/intercom_frame.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread.h"
#include "wifi/wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr const char* kThreadName = "WifiDataTx";
// The stack check (scripts/stack-check) gives its worst case on the chip.
constexpr uint32_t kThreadStackSize = 1024;
// Frames waiting for the link, each behind its 16-bit length.
constexpr size_t kQueueSize = WIFI_NET_TO_HOST_QUEUE_SIZE;
constexpr size_t kLengthSize = sizeof(uint16_t);
// How long a frame's first piece may wait for the link before the frame is
// dropped; the rest of a frame that has begun always follows.
constexpr uint32_t kFirstPieceTimeoutMs = 100;
// Drops are written to the log at most this often, as one line with the count.
constexpr uint32_t kDropLogPeriodMs = 10000;

struct ToHost {
  Wifi* wifi = nullptr;
  VexuStreamBuffer* queue = nullptr;
  uint32_t sent = 0;     // atomic accesses
  uint32_t dropped = 0;  // atomic accesses
  bool busy = false;     // a frame taken off the queue is being sent; atomic accesses
  // Written by the receive thread only (one writer), read by the worker.
  std::array<uint8_t, kLengthSize + WIFI_NET_TO_HOST_MAX_FRAME> record{};
  std::array<uint8_t, WIFI_NET_TO_HOST_MAX_FRAME> frame{};  // the worker's
};

ToHost to_host;

uint32_t load(const uint32_t& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
void bump(uint32_t& value) { __atomic_fetch_add(&value, 1, __ATOMIC_SEQ_CST); }

// Reads exactly `size` bytes; false when not even the first byte came within
// `first_timeout`. Once a record has begun, its writer completes it at once.
bool receive_exact(void* data, size_t size, uint32_t first_timeout) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t got = vexu_stream_buffer_receive(to_host.queue, bytes, size, first_timeout);
  if (got == 0) return false;
  while (got < size) got += vexu_stream_buffer_receive(to_host.queue, bytes + got, size - got, VexuWaitForever);
  return true;
}

void send_whole(const uint8_t* frame, size_t length) {
  IntercomChannel* channel = to_host.wifi->intercom_ch_data;
  const size_t first = std::min(length, INTERCOM_FRAME_DATA_SIZE);
  if (intercom_tx(channel, frame, first, kFirstPieceTimeoutMs) != first) {
    bump(to_host.dropped);
    return;
  }
  // A piece alone would reach the main processor as a frame cut short.
  if (length > first) (void)intercom_tx(channel, frame + first, length - first, VexuWaitForever);
  bump(to_host.sent);
}

int32_t to_host_worker(void* /*context*/) {
  uint32_t logged = 0;
  uint32_t last_log = vexu_get_tick();
  for (;;) {
    uint16_t length = 0;
    if (receive_exact(&length, kLengthSize, kDropLogPeriodMs)) {
      __atomic_store_n(&to_host.busy, true, __ATOMIC_SEQ_CST);
      (void)receive_exact(to_host.frame.data(), length, VexuWaitForever);
      send_whole(to_host.frame.data(), length);
      __atomic_store_n(&to_host.busy, false, __ATOMIC_SEQ_CST);
    }
    const uint32_t dropped = load(to_host.dropped);
    if (dropped != logged && vexu_get_tick() - last_log >= kDropLogPeriodMs) {
      VEXU_LOG_W(kTag, "Frames to the main processor dropped: %lu (%lu total), sent: %lu",
                 (unsigned long)(dropped - logged), (unsigned long)dropped, (unsigned long)load(to_host.sent));
      logged = dropped;
      last_log = vexu_get_tick();
    }
  }
}

}  // namespace

extern "C" {

void wifi_net_to_host_start(Wifi* wifi) {
  vexu_check(to_host.wifi == nullptr);
  to_host.wifi = wifi;
  to_host.queue = vexu_stream_buffer_alloc(kQueueSize, 1);
  // stack: thread "WifiDataTx" size kThreadStackSize runs to_host_worker
  VexuThread* thread = vexu_thread_alloc_ex(kThreadName, kThreadStackSize, to_host_worker, nullptr);
  vexu_thread_start(thread);
}

bool wifi_net_to_host_queue(const uint8_t* frame, uint16_t length) {
  vexu_check(to_host.queue != nullptr);
  const size_t size = kLengthSize + length;
  if (length > WIFI_NET_TO_HOST_MAX_FRAME || vexu_stream_buffer_spaces_available(to_host.queue) < size) {
    bump(to_host.dropped);
    return false;
  }
  memcpy(to_host.record.data(), &length, kLengthSize);
  memcpy(to_host.record.data() + kLengthSize, frame, length);
  // The only writer: the room seen above is still there.
  vexu_check(vexu_stream_buffer_send(to_host.queue, to_host.record.data(), size, 0) == size);
  return true;
}

void wifi_net_to_host_drop(void) { bump(to_host.dropped); }

bool wifi_net_to_host_idle(void) {
  return to_host.queue == nullptr ||
         (vexu_stream_buffer_bytes_available(to_host.queue) == 0 && !__atomic_load_n(&to_host.busy, __ATOMIC_SEQ_CST));
}

WifiNetCounters wifi_net_get_counters(void) {
  WifiNetCounters counters = {};
  counters.to_host_sent = load(to_host.sent);
  counters.to_host_dropped = load(to_host.dropped);
  if (to_host.wifi != nullptr) counters.to_air_dropped = load(to_host.wifi->drop_count);
  return counters;
}

}  // extern "C"
