// The channel interface of the link: opening channels, the transmit path
// through the gate, and the link status.
#include <string.h>

#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_private.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/trace.h"

namespace {

// What is left of a budget of `timeout` ticks that began at `start`.
uint32_t ticks_left(uint32_t timeout, uint32_t start) {
  if (timeout == VexuWaitForever) {
    return VexuWaitForever;
  }
  const uint32_t elapsed = vexu_get_tick() - start;
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

// Holds the gate's lock for a scope.
class GateLock {
 public:
  explicit GateLock(IntercomTxGate& gate) : gate_(gate) {
    vexu_check(vexu_mutex_acquire(gate_.lock, VexuWaitForever) == VexuStatusOk);
  }
  ~GateLock() { vexu_check(vexu_mutex_release(gate_.lock) == VexuStatusOk); }
  GateLock(const GateLock&) = delete;
  GateLock& operator=(const GateLock&) = delete;

 private:
  IntercomTxGate& gate_;
};

// A channel's bit in the gate's event flag.
uint32_t turn_bit(IntercomChannelId channel_id) { return 1u << channel_id; }
static_assert(IntercomChannelIdMax <= 24, "a bit of the gate's event flag per channel");

IntercomLane lane_of(size_t id) { return intercom_channel_table[id].lane; }

// Notes that `id` has the gate (the gate's lock held). Frames of lane Ahead
// leave the turn where it stands.
void note_served(IntercomTxGate& gate, IntercomChannelId id) {
  gate.ahead_last = lane_of(id) == IntercomLaneAhead;
  if (!gate.ahead_last) gate.last_served = static_cast<uint8_t>(id);
}

// The next channel of `lane` with a sender waiting, in turn from the channel
// served last, or IntercomChannelIdMax (the gate's lock held).
size_t next_waiting(const IntercomTxGate& gate, IntercomLane lane) {
  for (size_t step = 1; step <= IntercomChannelIdMax; ++step) {
    const size_t id = (gate.last_served + step) % IntercomChannelIdMax;
    if (lane_of(id) == lane && gate.waiting[id] != 0) return id;
  }
  return IntercomChannelIdMax;
}

// Hands the taken gate to a waiting sender of `id` (the gate's lock held).
void hand_over(IntercomTxGate& gate, IntercomChannelId id) {
  --gate.waiting[id];
  ++gate.granted[id];
  note_served(gate, id);
  (void)vexu_event_flag_set(gate.turn, turn_bit(id));
}

// Takes the gate, and with it tx_frame, for a frame of `channel_id`.
bool take_frame(Intercom* instance, IntercomChannelId channel_id, uint32_t timeout_ticks) {
  vexu_trace_mark(VexuTraceLinkTxGateWait, channel_id);
  if (!intercom_tx_gate_acquire(instance, channel_id, timeout_ticks)) {
    return false;
  }
  vexu_trace_mark(VexuTraceLinkTxGateTaken, channel_id);
  return true;
}

// Asks the service loop to send the frame built in tx_frame; the gate stays
// taken until it has been sent.
void send_frame(Intercom* instance) {
  vexu_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
}

}  // namespace

extern "C" {

IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
  vexu_check(instance != nullptr);
  vexu_check(channel_id < IntercomChannelIdMeta);
  IntercomChannel* channel = &instance->channels[channel_id];
  // The callback first: once the peer learns of the channel, nothing it
  // sends on it can be missed.
  intercom_channel_set_callback(channel, callback, context);
  intercom_channel_send_ready(channel);
  return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
  vexu_check(channel != nullptr);
  vexu_check(data != nullptr);
  vexu_check(data_size != 0);
  const uint32_t start = vexu_get_tick();
  if (!intercom_channel_await_peer_ready(channel, timeout)) {
    return 0;
  }
  const IntercomChannelId id = intercom_channel_get_id(channel);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < data_size) {
    const size_t taken =
        intercom_tx_internal(channel->intercom, id, bytes + sent, data_size - sent, ticks_left(timeout, start));
    if (taken == 0) {
      break;
    }
    sent += taken;
  }
  return sent;
}

VexuState* intercom_get_state(const Intercom* instance) {
  vexu_check(instance != nullptr);
  return instance->state;
}

size_t intercom_tx_fill(IntercomChannel* channel, IntercomTxFill fill, void* context, uint32_t timeout) {
  vexu_check(channel != nullptr);
  vexu_check(fill != nullptr);
  const uint32_t start = vexu_get_tick();
  if (!intercom_channel_await_peer_ready(channel, timeout)) {
    return 0;
  }
  Intercom* instance = channel->intercom;
  const IntercomChannelId id = intercom_channel_get_id(channel);
  if (!take_frame(instance, id, ticks_left(timeout, start))) {
    return 0;
  }
  // stack: calls @intercom-tx-fill
  const size_t size = fill(instance->tx_frame.data, INTERCOM_FRAME_DATA_SIZE, context);
  vexu_check(size <= INTERCOM_FRAME_DATA_SIZE);
  if (size == 0) {
    intercom_tx_gate_release(instance);
    return 0;
  }
  intercom_seal_frame(&instance->tx_frame, id, size);
  send_frame(instance);
  return size;
}

size_t intercom_tx_internal(Intercom* instance, IntercomChannelId channel_id, const void* data, size_t data_size,
                            uint32_t timeout_ticks) {
  vexu_assert(instance != nullptr);
  if (!take_frame(instance, channel_id, timeout_ticks)) {
    return 0;
  }
  const size_t taken = intercom_build_frame(&instance->tx_frame, channel_id, data, data_size);
  send_frame(instance);
  return taken;
}

void intercom_tx_gate_init(Intercom* instance, bool open) {
  vexu_assert(instance != nullptr);
  IntercomTxGate& gate = instance->tx_gate;
  gate.lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  gate.turn = vexu_event_flag_alloc();
  gate.taken = !open;
  gate.last_served = IntercomChannelIdMeta;
  gate.ahead_last = false;
  for (size_t id = 0; id < IntercomChannelIdMax; ++id) {
    gate.waiting[id] = 0;
    gate.granted[id] = 0;
  }
}

bool intercom_tx_gate_acquire(Intercom* instance, IntercomChannelId channel_id, uint32_t timeout_ticks) {
  IntercomTxGate& gate = instance->tx_gate;
  const uint32_t bit = turn_bit(channel_id);
  {
    GateLock lock(gate);
    if (!gate.taken) {
      gate.taken = true;
      note_served(gate, channel_id);
      return true;
    }
    ++gate.waiting[channel_id];
  }
  const uint32_t start = vexu_get_tick();
  for (;;) {
    // The bit stays set until a waiter takes the hand-over: several senders
    // of one channel may wake for it, and one of them gets it.
    const uint32_t woken =
        vexu_event_flag_wait(gate.turn, bit, VexuFlagWaitAny | VexuFlagNoClear, ticks_left(timeout_ticks, start));
    GateLock lock(gate);
    // Handed over, also just as the wait ended: the gate is ours.
    if (gate.granted[channel_id] != 0) {
      if (--gate.granted[channel_id] == 0) (void)vexu_event_flag_clear(gate.turn, bit);
      return true;
    }
    if ((woken & VexuFlagError) != 0) {
      --gate.waiting[channel_id];
      return false;
    }
  }
}

void intercom_tx_gate_release(Intercom* instance) {
  vexu_assert(instance != nullptr);
  IntercomTxGate& gate = instance->tx_gate;
  GateLock lock(gate);
  vexu_check(gate.taken);
  // Lane Ahead first unless it had the last frame, then the turn, then lane
  // Ahead again.
  size_t id = gate.ahead_last ? IntercomChannelIdMax : next_waiting(gate, IntercomLaneAhead);
  if (id == IntercomChannelIdMax) id = next_waiting(gate, IntercomLaneTurn);
  if (id == IntercomChannelIdMax) id = next_waiting(gate, IntercomLaneAhead);
  if (id != IntercomChannelIdMax) {
    hand_over(gate, static_cast<IntercomChannelId>(id));
    return;
  }
  gate.taken = false;
}

bool intercom_tx_gate_is_taken(Intercom* instance) {
  vexu_assert(instance != nullptr);
  GateLock lock(instance->tx_gate);
  return instance->tx_gate.taken;
}

void intercom_set_status(Intercom* instance, IntercomStatus new_status) {
  vexu_assert(instance != nullptr);
  auto* status = static_cast<IntercomStatus*>(vexu_state_acquire(instance->state));
  *status = new_status;
  vexu_state_release(instance->state);
}

IntercomStatus intercom_get_status(Intercom* instance) {
  vexu_assert(instance != nullptr);
  IntercomStatus status;
  vexu_state_get(instance->state, &status);
  return status;
}

}  // extern "C"
