// The crypto backup server. The receive callback checks nothing but the
// arguments and queues the packet; the command thread checks each one before
// it touches the flash, so a malformed packet or a write outside the key
// store's region is refused with Nack and nothing else happens.
//
// Packet data are never logged: a Read carries the key store's raw bytes,
// plain keys included, to the main processor.
#include "crypto_backup/crypto_backup_server.h"

#include <stdlib.h>
#include <string.h>

#include "sl_si91x_driver.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr uint32_t kThreadStack = 2048;
constexpr uint32_t kPacketGapMs = 10;
// A refusal sent from the receive thread must not hold up the link.
constexpr uint32_t kRefusalTxTimeoutMs = 100;

// The one instance; its address travels as the context pointer through the channel callback, the
// command thread and the helpers.
CryptoBackupServer server;

CryptoBackupServer* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<CryptoBackupServer*>(context);
}

void lock(CryptoBackupServer* instance) {
  vexu_check(vexu_mutex_acquire(instance->lock, VexuWaitForever) == VexuStatusOk);
}
void unlock(CryptoBackupServer* instance) { vexu_check(vexu_mutex_release(instance->lock) == VexuStatusOk); }

// Answers with a bare status packet: address, data_size and data go out as zero. The event buffer
// is overwritten, so it must never be the buffer that holds the request.
void reply(CryptoBackupServer* instance, CryptoBackupEvent* event, CryptoBackupCmd cmd) {
  memset(event, 0, sizeof *event);
  event->cmd = cmd;
  crypto_backup_server_tx(instance, event);
}

// Answers with one Ask, then one Read packet per 512-byte chunk in ascending offset order. The
// address field stays 0 in the data packets, so position follows from order alone: the third
// packet holds the bytes from offset 1024. A Nack can still come after the Ask and some of the
// data, and it ends the transfer.
void read_region(CryptoBackupServer* instance, CryptoBackupEvent* event) {
  VEXU_LOG_D(kTag, "Get command received");
  reply(instance, event, CryptoBackupCmdAsk);
  vexu_delay_ms(kPacketGapMs);
  uint8_t packets = 0;
  long sent = 0;
  for (uint32_t offset = 0; offset < VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE; offset += CRYPTO_BACKUP_DATA_SIZE) {
    memset(event, 0, sizeof *event);
    sl_status_t status = sl_si91x_command_to_read_common_flash(offset, CRYPTO_BACKUP_DATA_SIZE, event->data);
    if (status != SL_STATUS_OK) {
      VEXU_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx", (unsigned long)status);
      // The main processor would otherwise wait for packets that never come.
      reply(instance, event, CryptoBackupCmdNack);
      return;
    }
    event->cmd = CryptoBackupCmdRead;
    event->data_size = CRYPTO_BACKUP_DATA_SIZE;
    crypto_backup_server_tx(instance, event);
    packets++;
    sent += CRYPTO_BACKUP_DATA_SIZE;
    VEXU_LOG_T(kTag, "Transmitted %d packets, %ld  bytes", (int)packets, sent);
    vexu_delay_ms(kPacketGapMs);
  }
  // The buffer outlives this call, so the last chunk, which may hold plain keys, is cleared here.
  memset(event, 0, sizeof *event);
}

// Relies on crypto_backup_server_check having accepted the request: data_size is then 1 to 512, so
// the cast to uint16_t loses nothing. The final 0 asks for a write without erasing, where
// wipe_region passes 1.
void write_chunk(CryptoBackupServer* instance, const CryptoBackupEvent* request, CryptoBackupEvent* event) {
  VEXU_LOG_D(kTag, "Set command received");
  sl_status_t status =
      sl_si91x_command_to_write_common_flash(request->address, request->data, (uint16_t)request->data_size, 0);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx", (unsigned long)status);
    reply(instance, event, CryptoBackupCmdNack);
    return;
  }
  reply(instance, event, CryptoBackupCmdAsk);
}

// Erases the region in a single call: no data, the region's size as length, and the erase flag
// set. The Ask goes out only after that call has reported success.
void wipe_region(CryptoBackupServer* instance, CryptoBackupEvent* event) {
  VEXU_LOG_D(kTag, "User Data Wipe command received");
  sl_status_t status = sl_si91x_command_to_write_common_flash(0, NULL, VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE, 1);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(kTag, "Failed to wipe NWP flash: 0x%08lx", (unsigned long)status);
    reply(instance, event, CryptoBackupCmdNack);
    return;
  }
  VEXU_LOG_D(kTag, "Wiped NWP flash");
  reply(instance, event, CryptoBackupCmdAsk);
}

// Runs one dequeued request to its end, and every branch sends at least one reply. The request and
// event buffers must be distinct, because replies zero the event while the request is still being
// read.
void execute(CryptoBackupServer* instance, const CryptoBackupRequest* request, CryptoBackupEvent* event) {
  const CryptoBackupEvent* in = &request->event;
  VEXU_LOG_D(kTag, "Cmd: %d", (int)in->cmd);
  switch (crypto_backup_server_check(in, request->size)) {
    case CryptoBackupActionRead: read_region(instance, event); break;
    case CryptoBackupActionWrite: write_chunk(instance, in, event); break;
    case CryptoBackupActionAcknowledge:
      if (in->cmd == CryptoBackupCmdNwpInit) {
        VEXU_LOG_D(kTag, "NWP Init command received");
      } else {
        VEXU_LOG_D(kTag, "NWP Deinit command received");
      }
      reply(instance, event, CryptoBackupCmdAsk);
      break;
    case CryptoBackupActionWipe: wipe_region(instance, event); break;
    case CryptoBackupActionRefuse:
      // Two causes share this action: a wrong packet length, or a Write whose range failed the
      // check. The size tells them apart for the log.
      if (request->size != sizeof(CryptoBackupEvent)) {
        VEXU_LOG_E(kTag, "Packet of %lu bytes refused", (unsigned long)request->size);
      } else {
        VEXU_LOG_E(kTag, "Write of %lu bytes at 0x%08lx refused", (unsigned long)in->data_size,
                   (unsigned long)in->address);
      }
      reply(instance, event, CryptoBackupCmdNack);
      break;
    case CryptoBackupActionUnknown:
      VEXU_LOG_E(kTag, "Unknown command: %d", (int)in->cmd);
      reply(instance, event, CryptoBackupCmdError);
      break;
  }
}

}  // namespace

extern "C" {

CryptoBackupAction crypto_backup_server_check(const CryptoBackupEvent* event, uint32_t size) {
  vexu_assert(event != nullptr);
  // The length must be exactly 524 bytes, even for commands that carry no data; a 12-byte packet
  // with just the header fields is refused whatever its command.
  if (size != sizeof(CryptoBackupEvent)) return CryptoBackupActionRefuse;
  switch (event->cmd) {
    case CryptoBackupCmdRead: return CryptoBackupActionRead;
    case CryptoBackupCmdWrite:
      // The size tests come first, so the subtraction only sees 1 to 512. Comparing against region
      // size minus data_size avoids a sum that could wrap: address 0xFFFFFFFF with one byte would
      // add up to 0 and look valid, but here it exceeds the limit and is refused.
      if (event->data_size == 0 || event->data_size > CRYPTO_BACKUP_DATA_SIZE ||
          event->address > VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE - event->data_size) {
        return CryptoBackupActionRefuse;
      }
      return CryptoBackupActionWrite;
    case CryptoBackupCmdNwpInit:
    case CryptoBackupCmdNwpDeinit: return CryptoBackupActionAcknowledge;
    case CryptoBackupCmdUserDataWipe: return CryptoBackupActionWipe;
    // Reply codes such as Ask and Nack also land here when they arrive as requests.
    default: return CryptoBackupActionUnknown;
  }
}

void crypto_backup_server_init(void) {
  VEXU_LOG_I(kTag, "Server Init");
  // The queue, the lock and the running flag are set up before the channel is opened, because the
  // receive callback uses all three.
  server.queue = vexu_message_queue_alloc(CRYPTO_BACKUP_QUEUE_LENGTH, sizeof(CryptoBackupRequest));
  server.lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  server.running = false;
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  server.intercom_ch =
      intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, crypto_backup_server_rx_callback, &server);
}

void crypto_backup_server_rx_callback(const void* data, size_t data_size, void* context) {
  vexu_check(data != nullptr);
  vexu_check(context != nullptr);
  CryptoBackupServer* instance = static_cast<CryptoBackupServer*>(context);
  // This buffer is shared by all calls, so the callback must not run concurrently with itself.
  CryptoBackupRequest* incoming = &instance->incoming;
  memset(incoming, 0, sizeof *incoming);
  // The real link size is kept although the copy below stops at 524 bytes. A 600-byte packet is
  // thus queued cut short but with size 600, and the check refuses it.
  incoming->size = (uint32_t)data_size;
  memcpy(&incoming->event, data, data_size < sizeof incoming->event ? data_size : sizeof incoming->event);
  // Zero timeout: a full queue fails at once instead of blocking the receive thread.
  const bool queued = vexu_message_queue_put(instance->queue, incoming, 0) == VexuStatusOk;
  // A Write may carry key bytes, so the copy is cleared once queued. The refusal below also reuses
  // this buffer and needs its other fields to be zero.
  memset(incoming, 0, sizeof *incoming);
  if (!queued) {
    VEXU_LOG_E(kTag, "Too many commands waiting, command refused");
    incoming->event.cmd = CryptoBackupCmdNack;
    if (intercom_tx(instance->intercom_ch, &incoming->event, sizeof incoming->event, kRefusalTxTimeoutMs) !=
        sizeof incoming->event) {
      VEXU_LOG_E(kTag, "Failed to send data");
    }
    return;
  }
  lock(instance);
  // The packet is already queued when the flag is read. Either the running thread still counts it
  // before giving up, or that thread has cleared the flag and a new one is started here. Testing
  // the flag before queueing could strand a command.
  const bool start = !instance->running;
  instance->running = true;
  unlock(instance);
  if (start) crypto_backup_server_startup(instance);
}

void crypto_backup_server_startup(void* context) {
  CryptoBackupServer* instance = instance_of(context);
  VexuThread* thread =
      // stack: thread "CryptoBackup" size kThreadStack runs crypto_backup_server_thread_callback
      vexu_thread_alloc_ex("CryptoBackup", kThreadStack, crypto_backup_server_thread_callback, instance);
  // stack: @thread-state += crypto_backup_server_thread_state_callback
  vexu_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback);
  VEXU_LOG_T(kTag, "Starting thread");
  vexu_thread_start(thread);
}

int32_t crypto_backup_server_thread_callback(void* context) {
  CryptoBackupServer* instance = instance_of(context);
  VEXU_LOG_D(kTag, "Start");
  // The flash is the network processor's: wait until the Wi-Fi service has
  // tried to start it.
  (void)vexu_record_open("wifi");
  // Both packets, over 500 bytes each, live on the heap rather than on the 2048-byte stack.
  auto* request = static_cast<CryptoBackupRequest*>(calloc(1, sizeof(CryptoBackupRequest)));
  auto* event = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
  for (;;) {
    if (vexu_message_queue_get(instance->queue, request, 0) != VexuStatusOk) {
      // Done once nothing is waiting; a command queued from here on starts a
      // new thread.
      lock(instance);
      // The count is taken again under the lock because a packet may have arrived after the failed
      // get. Emptiness and the cleared flag are thus decided in one step as seen by the receive
      // callback.
      const bool done = vexu_message_queue_get_count(instance->queue) == 0;
      if (done) instance->running = false;
      unlock(instance);
      if (done) break;
      continue;
    }
    execute(instance, request, event);
    memset(request, 0, sizeof *request);
  }
  memset(event, 0, sizeof *event);
  free(event);
  free(request);
  VEXU_LOG_D(kTag, "Stopping thread");
  vexu_record_close("wifi");
  return 0;
}

void crypto_backup_server_thread_state_callback(VexuThread* thread, VexuThreadState state, void* /*context*/) {
  vexu_assert(thread != nullptr);
  if (state != VexuThreadStateStopped) return;
  vexu_thread_free(thread);
  VEXU_LOG_D(kTag, "Stop");
}

// Sends the full 524 bytes whatever data_size says, and waits without limit. A short send crashes
// the system, so callers have no failure to handle; the receive callback's own refusal avoids this
// path and only logs.
void crypto_backup_server_tx(CryptoBackupServer* instance, CryptoBackupEvent* event_tx) {
  vexu_check(instance != nullptr);
  vexu_check(event_tx != nullptr);
  if (intercom_tx(instance->intercom_ch, event_tx, sizeof *event_tx, VexuWaitForever) != sizeof *event_tx) {
    vexu_crash("Failed to send data");
  }
}

}  // extern "C"
