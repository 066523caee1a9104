// The BLE service thread "BleSrv": its instance, the receive path of channel
// Ble and the routing of received frames to the command engine (system
// frames) or to their service object (service frames).
#include "ble/ble.h"

#include <string.h>

#include "ble/ble_command_engine.h"
#include "ble/service/ble_service.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"

namespace {

constexpr const char* kTag = "BLE";
constexpr uint32_t kMailboxWait = 100;
constexpr uint32_t kLockWait = 100;
constexpr uint32_t kQueueLength = 5;
constexpr uint32_t kRefusedLength = 4;
constexpr const char* kPacketLost = "Packet lost!";

// The one instance, for the tools that lend the network processor.
Ble* g_instance = nullptr;

Ble* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<Ble*>(context);
}

}  // namespace

extern "C" {

int32_t ble_srv(void* /*arg*/) {
  Ble* instance = ble_alloc();
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

Ble* ble_alloc(void) {
  auto* instance = static_cast<Ble*>(pvPortMalloc(sizeof(Ble)));
  memset(instance, 0, sizeof(Ble));
  instance->status = BleServiceStatusReset;
  instance->event_loop = vexu_event_loop_alloc();
  instance->mailbox_lock = vexu_semaphore_alloc(1, 1);
  instance->ble_lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  instance->message_queue = vexu_message_queue_alloc(kQueueLength, sizeof(BleServiceObject*));
  instance->engine = ble_command_engine_alloc(ble_commands, BleCommandCount, nullptr, nullptr);
  // stack: @event-loop-custom[BleSrv] += ble_custom_event_callback
  vexu_event_loop_set_custom_event_callback(instance->event_loop, ble_custom_event_callback, instance);
  // stack: @event-loop[BleSrv] += ble_event_loop_msg_queue_handler
  vexu_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, VexuEventLoopEventIn,
                                          ble_event_loop_msg_queue_handler, instance);
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  instance->intercom_ch =
      intercom_channel_open(intercom, IntercomChannelIdBle, ble_backend_intercom_rx_callback, instance);
  for (uint16_t i = 0; i < BleServiceIndexCount; ++i) {
    BleServiceObject* service = ble_service_alloc(service_config[i], instance->message_queue, instance->intercom_ch);
    // The receive path may already look at the table.
    __atomic_store_n(&instance->services[i], service, __ATOMIC_RELEASE);
  }
  instance->error = vexu_string_alloc();
  instance->nwp_done = vexu_semaphore_alloc(1, 0);
  instance->refused = vexu_message_queue_alloc(kRefusedLength, sizeof(BleIntercomFrameHeader));
  __atomic_store_n(&g_instance, instance, __ATOMIC_RELEASE);
  vexu_record_create(RECORD_BLE, instance);
  return instance;
}

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
  vexu_assert(ble != nullptr);
  ble->service_post_process_callback = callback;
}

void ble_check_invoke_service_process_result(Ble* instance, BleServiceObject* service, bool result) {
  vexu_assert(instance != nullptr);
  if (instance->service_post_process_callback != nullptr) {
    // stack: calls @ble-service-post-process
    instance->service_post_process_callback(service, result, instance);
  }
}

void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context) {
  vexu_assert(context != nullptr);
  vexu_assert(data_size < BLE_FRAME_MAX_SIZE);
  Ble* instance = instance_of(context);
  // The header must have arrived whole, and the data it announces with it.
  vexu_check(data_size >= BLE_FRAME_HEADER_SIZE);
  BleIntercomFrameHeader header;
  memcpy(&header, data, sizeof header);
  vexu_check(header.source != BleIntercomFrameSourceUnknown);
  vexu_check(header.frame_type != BleIntercomFrameTypeUnknown);
  vexu_check(header.data_size <= BLE_FRAME_MAX_DATA && BLE_FRAME_HEADER_SIZE + header.data_size <= data_size);
  const size_t frame_size = BLE_FRAME_HEADER_SIZE + header.data_size;

  if (header.source == BleIntercomFrameSourceSystem) {
    if (vexu_semaphore_acquire(instance->mailbox_lock, kMailboxWait) != VexuStatusOk) {
      VEXU_LOG_W(kTag, "%s", kPacketLost);
      // Answered as lost once the service thread is free (a full queue of
      // such answers drops it: the service is that far behind).
      if (instance->refused != nullptr && vexu_message_queue_put(instance->refused, &header, 0) == VexuStatusOk) {
        vexu_event_loop_set_custom_event(instance->event_loop, BleEventTypeFrameRefused);
      }
      return;
    }
    memcpy(&instance->mailbox, data, frame_size);
    vexu_event_loop_set_custom_event(instance->event_loop, BleEventTypeFrameReceived);
    return;
  }
  vexu_check(header.service_index < BleServiceIndexCount);
  BleServiceObject* service = __atomic_load_n(&instance->services[header.service_index], __ATOMIC_ACQUIRE);
  if (service == nullptr) {
    // The channel is open before the service objects exist; a peer that
    // does not wait for the Init exchange loses its frame.
    VEXU_LOG_W(kTag, "Service %u not ready, frame dropped", (unsigned)header.service_index);
    return;
  }
  ble_service_process_mailbox(service, static_cast<const BleIntercomFrameGeneric*>(data));
}

void ble_custom_event_callback(uint32_t events, void* context) {
  Ble* instance = instance_of(context);
  const bool frame = (events & BleEventTypeFrameReceived) != 0;
  if ((events & BleEventTypeFrameRefused) != 0) {
    BleIntercomFrameHeader header;
    while (vexu_message_queue_get(instance->refused, &header, 0) == VexuStatusOk) {
      instance->refusal.header = header;
      ble_command_refuse(instance, &instance->refusal, kPacketLost);
    }
  }
  if (vexu_mutex_acquire(instance->ble_lock, kLockWait) != VexuStatusOk) {
    VEXU_LOG_W(kTag, "Unable to lock BLE");
    // The frame is answered as not served; the mailbox must not stay taken.
    // A tool's lend or return is tried again, as the tool waits for it.
    if (frame) {
      ble_command_refuse(instance, &instance->mailbox, "Unable to lock BLE");
      vexu_semaphore_release(instance->mailbox_lock);
    }
    const uint32_t nwp = events & (BleEventTypeNwpLend | BleEventTypeNwpReturned);
    if (nwp != 0) vexu_event_loop_set_custom_event(instance->event_loop, nwp);
    return;
  }
  if (frame) {
    BleIntercomFrameGeneric* received = ble_command_preprocess(instance, events);
    ble_command_engine_run(instance->engine, received, instance);
    vexu_semaphore_release(instance->mailbox_lock);
  }
  if ((events & BleEventTypeNwpLend) != 0) {
    ble_command_nwp_lend(instance);
    vexu_semaphore_release(instance->nwp_done);
  }
  if ((events & BleEventTypeNwpReturned) != 0) {
    ble_command_nwp_returned(instance);
    vexu_semaphore_release(instance->nwp_done);
  }
  vexu_mutex_release(instance->ble_lock);
}

namespace {

void nwp_event(uint32_t event) {
  Ble* instance = __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
  if (instance == nullptr) return;
  vexu_event_loop_set_custom_event(instance->event_loop, event);
  vexu_check(vexu_semaphore_acquire(instance->nwp_done, VexuWaitForever) == VexuStatusOk);
}

}  // namespace

bool ble_nwp_is_lent(void) {
  Ble* instance = __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
  return instance != nullptr && instance->nwp_lent;
}

void ble_nwp_lend(void) { nwp_event(BleEventTypeNwpLend); }
void ble_nwp_returned(void) { nwp_event(BleEventTypeNwpReturned); }

void ble_event_loop_msg_queue_handler(VexuEventLoopObject* object, void* context) {
  vexu_assert(context != nullptr);
  Ble* instance = instance_of(context);
  vexu_assert(static_cast<void*>(object) == static_cast<void*>(instance->message_queue));
  BleServiceObject* service = nullptr;
  if (vexu_message_queue_get(instance->message_queue, &service, VexuWaitForever) != VexuStatusOk) {
    VEXU_LOG_W(kTag, "Unable to get message from queue!");
    return;
  }
  bool result = ble_service_process(service);
  ble_check_invoke_service_process_result(instance, service, result);
}

}  // extern "C"
