// The crypto backup server: the main processor copies the key store's whole
// region of the network processor's common flash out, writes it back chunk
// by chunk and erases it, on channel CryptoBackup. The region is raw bytes
// here; the records in it are the key store's business.
//
// Commands are executed one after another in arrival order on the thread
// "CryptoBackup", which runs while commands are waiting. The link's receive
// thread only queues them, so a long command never holds up the link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "intercom/intercom.h"
#include "vexu/core/base.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned CRYPTO_BACKUP_DATA_SIZE = 512u;
// Commands waiting behind the one being executed; one more is refused.
constexpr unsigned CRYPTO_BACKUP_QUEUE_LENGTH = 4u;

typedef enum : uint32_t {
  CryptoBackupCmdRead = 0,  // also the data packets of the reply
  CryptoBackupCmdWrite = 1,
  CryptoBackupCmdNwpInit = 2,
  CryptoBackupCmdNwpDeinit = 3,
  CryptoBackupCmdUserDataWipe = 4,
  CryptoBackupCmdAsk = 5,   // accepted, done
  CryptoBackupCmdNack = 6,  // refused, or the flash operation failed
  CryptoBackupCmdMax = 7,
  CryptoBackupCmdError = 0xFFFFFFFFu,  // not a command
} CryptoBackupCmd;

// One packet, both directions (packed, little-endian).
typedef struct __attribute__((packed)) {
  uint32_t cmd;        // CryptoBackupCmd
  uint32_t address;    // Write: offset in the common flash; replies: 0
  uint32_t data_size;  // valid bytes of data
  uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

static_assert(sizeof(CryptoBackupEvent) == 524, "a packet is 524 bytes");

// A received packet as queued: its size on the link and its bytes (zero
// beyond what was received).
typedef struct {
  uint32_t size;
  CryptoBackupEvent event;
} CryptoBackupRequest;

typedef struct {
  IntercomChannel* intercom_ch;
  VexuMessageQueue* queue;       // of CryptoBackupRequest
  VexuMutex* lock;               // `running` and the hand-over to a new thread
  bool running;                  // a command thread is draining the queue
  CryptoBackupRequest incoming;  // the receive thread's copy being queued
} CryptoBackupServer;

// What a request asks for, once checked.
typedef enum {
  CryptoBackupActionRead,
  CryptoBackupActionWrite,
  CryptoBackupActionAcknowledge,  // NwpInit, NwpDeinit
  CryptoBackupActionWipe,
  CryptoBackupActionRefuse,   // a malformed packet or a write outside the region: Nack
  CryptoBackupActionUnknown,  // a command that is not one: Error
} CryptoBackupAction;

// Checks a received packet of `size` bytes (its bytes in `event`, zero
// beyond `size`). A write is accepted only with 1 to 512 bytes that lie in
// the key store's region (VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE bytes from 0).
CryptoBackupAction crypto_backup_server_check(const CryptoBackupEvent* event, uint32_t size);

void crypto_backup_server_init(void);
void crypto_backup_server_rx_callback(const void* data, size_t data_size, void* context);
void crypto_backup_server_startup(void* context);
int32_t crypto_backup_server_thread_callback(void* context);
void crypto_backup_server_thread_state_callback(VexuThread* thread, VexuThreadState state, void* context);
void crypto_backup_server_tx(CryptoBackupServer* instance, CryptoBackupEvent* event_tx);

VEXU_EXTERN_C_END
