// The shell-over-the-link service's instance and its internal operations.
//
// Threads: the service loop ("CliIntercomSrv") owns the instance; the
// receive callback and the link-status subscription run on the intercom's
// threads and only post events or fill the receive stream buffer; the
// transmit worker ("CliIntercomTx") reads the service's end of the shell's
// pipe and sends the output on the link. The shell and its commands run on
// their own threads at the other end of the pipe.
#pragma once

#include <atomic>

#include "cli/cli_api_lock.h"
#include "cli/cli_registry.h"
#include "cli_intercom/cli_intercom.h"
#include "intercom/intercom.h"
#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"

VEXU_EXTERN_C_BEGIN

typedef struct CliShell CliShell;
typedef struct PipeSide PipeSide;
typedef struct VexuMessageQueue VexuMessageQueue;
typedef struct VexuSemaphore VexuSemaphore;
typedef struct VexuStreamBuffer VexuStreamBuffer;
typedef struct VexuThread VexuThread;

// Received terminal bytes wait here while the shell's pipe is full.
constexpr size_t CLI_INTERCOM_RX_STREAM_SIZE = 4096;
// Each direction of the shell's pipe.
constexpr size_t CLI_INTERCOM_PIPE_SIZE = 1024;
// Most bytes moved from the receive stream buffer into the pipe at a time.
constexpr size_t CLI_INTERCOM_RX_CHUNK = 126;
constexpr uint32_t CLI_INTERCOM_TX_STACK_SIZE = 1024;
// How long the transmit worker waits for output before it looks at the
// shutdown request again.
constexpr uint32_t CLI_INTERCOM_TX_POLL_MS = 100;
// Limits of one Data send and of the closing Disconnect.
constexpr uint32_t CLI_INTERCOM_DATA_TIMEOUT_MS = 2000;
constexpr uint32_t CLI_INTERCOM_DISCONNECT_TIMEOUT_MS = 100;
// How long the receive callback waits, in all, for room for one Data
// message's bytes. It stays well inside the link's 900 ms receive watchdog,
// so a terminal that types or pastes into a command that does not read
// loses the overflow instead of stopping the whole device. Once it has run
// out, the overflow is dropped without waiting, as the other channels share
// the receive thread.
constexpr uint32_t CLI_INTERCOM_RX_WAIT_LIMIT_MS = 500;

typedef enum : uint8_t {
  CliIntercomInternalEventTypeProtocolSpawn = 0,
  CliIntercomInternalEventTypeProtocolDisconnect = 1,
  CliIntercomInternalEventTypeApiSpawn = 2,  // reserved: a local spawn request
  CliIntercomInternalEventTypeApiJoin = 3,   // reserved: a local join request
  CliIntercomInternalEventTypeIntercomDesync = 4,
} CliIntercomInternalEventType;

typedef enum : uint8_t {
  CliIntercomSpawnStatusOk = 0,
  CliIntercomSpawnStatusChannelTaken = 1,
  CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

// One entry of the service's event queue (copied in and out whole).
typedef struct {
  CliIntercomInternalEventType type;
  VexuApiLock api_lock;  // the local requests: released when done
  // ApiSpawn only: the pipe end to serve, where the result goes, and whether
  // the pipe end is freed when the connection ends.
  PipeSide* pipe;
  CliIntercomSpawnStatus* spawn_status;
  bool close_pipe_on_detach;
} CliIntercomInternalEvent;

constexpr uint32_t CLI_INTERCOM_EVENT_QUEUE_LENGTH = 4;

// The service instance (record "cli_intercom"; allocated zero-filled, never
// freed). The flags that the worker and the receive callback read while the
// service loop writes them are atomic.
typedef struct {
  IntercomChannel* intercom_ch;  // channel Cli
  CliRegistry* registry;         // the system registry, from record "cli"
  VexuMessageQueue* msg_queue;   // CLI_INTERCOM_EVENT_QUEUE_LENGTH events
  // Received terminal bytes waiting for room in the pipe (trigger level 1).
  VexuStreamBuffer* intercom_rx_stream;
  VexuEventLoop* event_loop;  // of "CliIntercomSrv"
  CliShell* cli_shell;        // NULL while no shell runs
  PipeSide* own_pipe;         // the service's end of the shell's pipe; NULL while none
  bool close_pipe_on_detach;  // reserved for the local spawn request
  VexuThread* tx_thread;      // "CliIntercomTx"; NULL while none
  // Given when the shell has written (maximum 1, initially 0): wakes the worker.
  VexuSemaphore* tx_data_available;
  // Set by the teardown: the worker ends (after its Disconnect).
  std::atomic<bool> tx_shutdown;
  // Set with tx_shutdown when the shell itself has ended: the worker first
  // sends what the shell wrote last, so that its final output is not lost.
  std::atomic<bool> tx_flush_on_shutdown;
  VexuApiLock join_lock;  // NULL unless a local join waits
  // Receive callback only: input overflowed and is dropped without waiting
  // until a whole Data message fits again; what was dropped meanwhile.
  bool rx_overflow;
  size_t rx_overflow_dropped;
  // Set by the receive callback when it posts ProtocolDisconnect, cleared when
  // the loop takes it or a Spawn is posted after it: further Disconnects that
  // arrive meanwhile end the same connection and are not queued again, so a
  // peer that repeats Disconnect while a slow teardown runs cannot fill the
  // event queue.
  std::atomic<bool> disconnect_pending;
} CliIntercom;

// Builds the instance on the calling thread, which then runs its loop: opens
// records "cli" and "intercom" (waiting for both), opens channel Cli (waiting
// for the link) and creates record "cli_intercom".
CliIntercom* cli_intercom_alloc(void);

// Hands `size` bytes to the link on channel Cli within `timeout` ms (0: no
// limit); true when all were handed over.
bool cli_intercom_send_protocol(CliIntercom* instance, const uint8_t* data, size_t size, uint32_t timeout);
// A message without data (Disconnect).
bool cli_intercom_send_protocol_status(CliIntercom* instance, CliIntercomMessageType type, uint32_t timeout);
// Posts an event to the service loop without waiting; a full queue is
// "vexu_check failed".
void cli_intercom_send_simple_event(CliIntercom* instance, CliIntercomInternalEventType type);

// On "IntercomRxSrv": one received Cli message.
void cli_intercom_intercom_rx_callback(const void* data, size_t size, void* context);
// On the thread that changed the link status.
void cli_intercom_intercom_state_callback(const void* item, void* context);
// Service loop: one event off the queue.
void cli_intercom_msg_handler(VexuEventLoopObject* object, void* context);
// Service loop: a pipe, the transmit worker and a shell on the pipe.
void cli_intercom_do_protocol_spawn(CliIntercom* instance);
// Service loop: received bytes into the pipe, as far as it has room.
void cli_intercom_drain_rx_to_pipe(CliIntercom* instance);
// The body of "CliIntercomTx".
int32_t cli_intercom_tx_worker(void* context);
// Service loop: ends the connection; safe when parts of it are already gone.
void cli_intercom_handle_disconnect(CliIntercom* instance);

VEXU_EXTERN_C_END
