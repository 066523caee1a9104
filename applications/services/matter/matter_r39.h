// The Matter service "MatterSrv": brings up the Matter stack, waits for the
// main processor's Initialization frame, starts the Matter server and then
// runs the stack's event loop for the life of the device. Over channel Matter
// it mirrors the On/Off light of endpoint 1 onto the device's switch both
// ways, opens the commissioning window and returns the pairing codes, reports
// commissioning and the number of fabrics, and passes a factory reset on.
// Identify requests blink the status light.
#pragma once

#include <atomic>

#include "app/clusters/identify-server.h"
#include "app/server/Server.h"
#include "credentials/FabricTable.h"
#include "intercom/intercom.h"
#include "matter/matter_intercom.h"
#include "platform/CHIPDeviceEvent.h"
#include "status_lights/status_lights.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"

class QztFabricTableDelegate : public chip::FabricTable::Delegate {
 public:
  void OnFabricRemoved(const chip::FabricTable& fabricTable, chip::FabricIndex fabricIndex) override;
};

// What the main processor asked for that the Matter thread has not done
// yet: the last value of each kind, and whether a Commission came.
struct MatterRequests {
  bool switch_pending;
  bool switch_on;
  bool startup_pending;
  uint8_t startup_mode;
  bool hardware_pending;
  uint8_t hardware_number;
  char hardware_string[sizeof(MatterIntercomInitializationFrame{}.hardware_version_str)];
  bool commission_pending;
};

// The receive thread's frames on their way to the Matter thread. However
// many come, they take one event of the stack's queue: the requests before
// a Reset, the Reset, and those after it, carried out in that order by one
// piece of work. A later switch state replaces an earlier one; Commission and
// Reset are never dropped.
struct MatterInbox {
  VexuMutex* lock;
  MatterRequests before;
  bool reset_pending;
  MatterRequests after;
  bool work_queued;  // the work that empties the inbox is in the stack's queue
};

struct MatterSrv {
  MatterSrv();
  // 0 on success, else the stack's error code.
  CHIP_ERROR init();

  IntercomChannel* m_intercom_ch;
  StatusLights* m_status_lights;
  VexuSemaphore* m_initialization_received;
  chip::CommonCaseDeviceServerInitParams m_server_init_params;
  QztFabricTableDelegate m_fabric_delegate;
  Identify m_identify;
  MatterInbox m_inbox;
  // Set once start-up has taken the Initialization frame: the providers are
  // the Matter thread's from then on.
  std::atomic<bool> m_initialization_taken;
};

// The endpoint of the light.
constexpr chip::EndpointId onOffEndpointId = 1;

extern MatterSrv* matter_global_srv;

extern "C" int32_t matter_srv(void* p);

void matter_handle_frame(const void* data, size_t size, void* context);
void matter_send_frame(MatterSrv* matter, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* matter, bool value);
void matter_send_fabric_count_update(MatterSrv* matter);
void matter_send_commission_status(MatterSrv* matter, MatterCommissioningStatus status);
void matter_send_current_state(MatterSrv* matter);
void matter_restart_dnssd();
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t context);
void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);
// Inserts a hyphen after every 4, then 3, then 4... characters of the 0-,
// 11- or 21-digit code in `buffer` (at least 27 bytes).
void matter_hyphenate_manual_code(char* buffer, size_t size);
// The PairingCodes frame for the present codes (fields a generator could not
// fill stay zero).
void matter_fill_pairing_codes(MatterIntercomFrame* frame);
// On the Matter thread: carries out the inbox's requests (the context is the
// MatterSrv).
void matter_inbox_work(intptr_t context);
