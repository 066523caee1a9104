// What the worker's files share: the instance, its locks and thread flags,
// and the steps each file runs on the worker's thread. Not for users of the
// worker (ble_worker.h is theirs).
#pragma once

#include <stdint.h>

#include "ble/worker/ble_worker.h"
#include "vexu/core/check.h"
#include "vexu/core/mutex.h"

namespace ble_worker_detail {

inline constexpr const char* kTag = "BleWorker";

inline BleWorker* worker() { return ble_worker_instance; }

// A held core mutex for the scope.
struct Hold {
  explicit Hold(VexuMutex* m) : m_(m) { vexu_check(vexu_mutex_acquire(m_, VexuWaitForever) == VexuStatusOk); }
  ~Hold() { vexu_mutex_release(m_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  VexuMutex* m_;
};

// ble_worker.cpp
// Starts advertising as the worker's state asks (to the bonded phone when a
// bond exists).
bool advertise(BleWorker* w);
void disconnect_phone(BleWorker* w);

// ble_worker_callbacks.cpp: the stack's callbacks, registered once the stack
// is there.
void register_callbacks();

// ble_worker_gatt.cpp: a phone's writes and the connection's MTU.
void forget_write(BleWorker* w);
void handle_write(BleWorker* w);
void handle_mtu(BleWorker* w);

// ble_worker_pairing.cpp: pairing and the bond, on the worker's thread.
void handle_ltk_request(BleWorker* w);
void handle_smp_response(BleWorker* w);
void handle_encrypt_started(BleWorker* w);
void handle_security_keys(BleWorker* w);

}  // namespace ble_worker_detail
