// The Wi-Fi link state machine: the network processor's module-state events
// become the service's state (Disconnected, Connected, Reconnecting), raise
// and lower lwIP's interface, and keep the main processor informed with
// BackendInfo reports: one after every association or disassociation, and
// one every 15 s from an association until the next disassociation.
#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "wifi/wifi_internal.h"
#include "wifi/wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";

// The high nibble of state_code picks the event class and the low nibble is ignored: 0x83 & 0xF0
// gives 0x80, an association.
constexpr uint8_t kClassMask = 0xF0;
constexpr uint8_t kClassAssociation = 0x80;
constexpr uint8_t kClassDisassociation = 0x90;
// Drops the top bit of reason_code, so 0x81 and 0x01 both count as reason 1.
constexpr uint8_t kReasonMask = 0x7F;

enum : uint8_t {
  kReasonNoResponse = 1,
  kReasonAuthentication = 2,
  kReasonNotFound = 3,
  kReasonUserRequest = 6,
  kReasonAuthentication2 = 8,
  kReasonNoResponse2 = 16,
};

// Only Reconnecting moves to Connected here; an association in Disconnected is logged and changes
// nothing. The interface is raised before Connected is published, so a reader of the new state
// does not get ahead of it.
void on_association(Wifi* wifi) {
  switch (wifi->state) {
    case WifiBackendStateReconnecting:
      wifi_net_tcpip_netif_up(wifi);
      wifi_set_state(wifi, WifiBackendStateConnected);
      break;
    case WifiBackendStateDisconnected: VEXU_LOG_W(kTag, "Association while disconnected"); break;
    default: break;
  }
}

void on_disassociation(Wifi* wifi, uint8_t reason) {
  switch (reason) {
    case kReasonNoResponse:
    case kReasonNoResponse2:
      // Only a live link starts a reconnection. Repeated no-response events while Reconnecting
      // leave the state alone and do not lower the interface again.
      if (wifi->state == WifiBackendStateConnected) {
        wifi_set_state(wifi, WifiBackendStateReconnecting);
        wifi_net_tcpip_netif_down(wifi);
      }
      VEXU_LOG_D(kTag, "No response from AP, current state: %d", (int)wifi->state);
      break;
    case kReasonAuthentication:
    case kReasonAuthentication2:
      // A refusal ends a reconnection, but in any other state it is only logged. The interface
      // needs no lowering here, because it went down on the way into Reconnecting. Once
      // Disconnected, a later association no longer restores the link by itself.
      if (wifi->state == WifiBackendStateReconnecting) {
        VEXU_LOG_W(kTag, "AP credentials were changed, disconnecting");
        wifi_set_state(wifi, WifiBackendStateDisconnected);
      } else {
        VEXU_LOG_T(kTag, "Authentication error");
      }
      break;
    case kReasonNotFound:
      if (wifi->state == WifiBackendStateReconnecting) wifi_set_state(wifi, WifiBackendStateDisconnected);
      VEXU_LOG_D(kTag, "AP not found, current state: %d", (int)wifi->state);
      break;
    case kReasonUserRequest:
      // The state stays as it is in every case; this branch only logs.
      if (wifi->state == WifiBackendStateDisconnected) {
        VEXU_LOG_W(kTag, "Deassociation by user request while disconnected");
      }
      break;
    default: VEXU_LOG_E(kTag, "BUG: Unhandled reason code 0x%hhX, please report", reason); break;
  }
}

}  // namespace

extern "C" {

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
  (void)data_length;
  vexu_assert(context != NULL);
  Wifi* wifi = static_cast<Wifi*>(context);
  // Failure events are turned away before data is read, since their payload is not a module-state
  // record.
  if (event >= SL_WIFI_EVENT_FAIL_INDICATION) return SL_STATUS_FAIL;
  if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_OK;
  vexu_assert(data != NULL);
  const auto* record = static_cast<const sl_wifi_module_state_stats_response_t*>(data);
  WifiEvent stats;
  memset(&stats, 0, sizeof stats);
  stats.type = WifiEventTypeModuleStats;
  stats.module_stats.state_code = record->state_code;
  stats.module_stats.reason_code = record->reason_code;
  // The two codes are copied into the message, so the record need not outlive this call. With a
  // full queue the caller blocks until a slot is free, so no link change is dropped.
  vexu_check(vexu_message_queue_put(wifi->event_queue, &stats, VexuWaitForever) == VexuStatusOk);
  return SL_STATUS_OK;
}

// Applies the change first and pends the report afterwards, so the report carries the new state.
// For example, state_code 0x92 with reason_code 0x81 gives class 0x90 and reason 1, which turns
// Connected into Reconnecting. Other classes return early, with no report and the timer untouched.
void wifi_module_stats_event_handler(Wifi* wifi, const WifiModuleStatsEvent* event) {
  uint8_t event_class = event->state_code & kClassMask;
  uint8_t reason = event->reason_code & kReasonMask;
  if (event_class == kClassAssociation) {
    on_association(wifi);
    vexu_event_loop_timer_start(wifi->info_timer, WIFI_INFO_PERIOD_MS);
  } else if (event_class == kClassDisassociation) {
    on_disassociation(wifi, reason);
    vexu_event_loop_timer_stop(wifi->info_timer);
  } else {
    VEXU_LOG_T(kTag, "Module state: 0x%hhX, reason: 0x%hhX", event_class, reason);
    return;
  }
  // stack: @event-loop-pending[WifiSrv] += wifi_backend_info_callback
  vexu_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

// Reads the state when it runs, not when it was pended, so two quick changes may both report the
// later one. Unless Connected, the radio is not queried and the report goes out with status Ok and
// zero link details.
void wifi_backend_info_callback(void* context) {
  vexu_assert(context != NULL);
  Wifi* wifi = static_cast<Wifi*>(context);
  WifiResponse response;
  memset(&response, 0, sizeof response);
  response.type = WifiRequestTypeBackendInfo;
  response.backend_info.state = wifi->state;
  sl_status_t status = SL_STATUS_OK;
  if (wifi->state == WifiBackendStateConnected) {
    sl_si91x_rsp_wireless_info_t info;
    memset(&info, 0, sizeof info);
    int32_t rssi = 0;
    status = sl_wifi_get_wireless_info(&info);
    if (status != SL_STATUS_OK) {
      VEXU_LOG_E(kTag, "Failed to get wireless info: %lX", (unsigned long)status);
    } else {
      status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
      if (status != SL_STATUS_OK) {
        VEXU_LOG_E(kTag, "Failed to get RSSI: %lX", (unsigned long)status);
      } else {
        // Filled in only after both queries succeed: if the RSSI query fails, BSSID and channel
        // stay zero too, and the report still says Connected but with an error status.
        memcpy(response.backend_info.bssid, info.bssid, sizeof response.backend_info.bssid);
        response.backend_info.channel = info.channel_number;
        response.backend_info.rssi = rssi;
      }
    }
  }
  response.status = wifi_decode_sl_status(status);
  wifi_send_response(wifi, &response);
}

}  // extern "C"
