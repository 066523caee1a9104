// The network start-up hook: starts lwIP's thread ("LwipWorker") and then
// creates record "network" (no data), whose existence means that lwIP runs.
// The Wi-Fi service waits for the record before it creates its interface.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

#define RECORD_NETWORK "network"

// The opaque type of record "network"'s handle.
typedef struct Network Network;

// The start-up hook (its own thread): returns once lwIP's thread runs and the
// record exists.
void network_on_system_start(void);
// lwIP's initialisation-done callback, on lwIP's thread; `arg` is the
// semaphore the hook waits on.
void network_tcpip_init_done_callback(void* arg);
// Does nothing: no thread needs setting up to use lwIP here.
void network_init_current_thread(Network* instance);

VEXU_EXTERN_C_END
