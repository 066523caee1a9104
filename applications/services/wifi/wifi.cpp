// The Wi-Fi service: start of the network processor, the four WifiControl
// requests, scans and record "wifi".
#include "wifi/wifi_internal.h"

#include <stdlib.h>
#include <string.h>

#include "config/wifi_config.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "wifi/wifi_net.h"

namespace {

// Boots the network processor, then handles requests, scan results and loans of the processor one
// at a time on the WifiSrv loop. The link's callback, the driver's scan callback and the lending
// tools only put events into one queue; the handlers on the loop own the scan and loan flags,
// which therefore need no lock. A handler's status becomes the reply, except for a Scan, which is
// answered when its result, a timeout or a failure arrives. Scans and loans exclude each other: a
// loan waits for the running scan, and Scans requested meanwhile are counted and started later.
constexpr const char* kTag = "Wifi";
// A Connect that fails makes three joins with a pause of 250 ms after each, the last one included,
// so the pauses alone add 750 ms.
constexpr uint32_t kConnectTries = 3;
constexpr uint32_t kConnectPauseMs = 250;
// An answer from the link's receive thread must not hold it near its watchdog.
constexpr uint32_t kImmediateAnswerTimeoutMs = 100;

// Indexed by request type. The null entry is never called, because
// wifi_request_received_event_handler stops on a type of BackendInfo or above first.
constexpr WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
    nullptr,  // BackendInfo is never a request
};

const sl_wifi_advanced_client_configuration_t kAdvancedClientConfiguration = {
    .max_retry_attempts = 0xFFFFFFFF,  // retry without limit once joined
    .scan_interval = 5,
    .beacon_missed_count = 40,
    .first_time_retry_enable = 0,
};

// Hand-backs of the network processor that may be in flight at once (each
// waits on this until the service has taken it back).
constexpr uint32_t kNwpReturnedMaxCount = 4;

// The one instance, for the tools that hand the processor back.
Wifi* g_instance = nullptr;

Wifi* wifi_of(void* context) {
  vexu_assert(context != NULL);
  return static_cast<Wifi*>(context);
}

// Waits for room without limit. It must not be called on the WifiSrv thread: that thread alone
// empties the queue, so a full queue would block it for good.
void wifi_put_event(Wifi* wifi, const WifiEvent* event) {
  vexu_check(vexu_message_queue_put(wifi->event_queue, event, VexuWaitForever) == VexuStatusOk);
}

// The radio has left its network (a reboot, a join that failed): the state
// follows it.
void wifi_link_gone(Wifi* wifi) {
  // Already disconnected means nothing to undo, so callers need not check the state first.
  // Otherwise the info timer and the network interface are stopped before subscribers hear of the
  // new state.
  if (wifi->state == WifiBackendStateDisconnected) return;
  vexu_event_loop_timer_stop(wifi->info_timer);
  if (wifi->state == WifiBackendStateConnected) wifi_net_tcpip_netif_down(wifi);
  wifi_set_state(wifi, WifiBackendStateDisconnected);
}

// Answers a held Scan that could not be started. Its request handler returned long ago with
// SL_STATUS_IN_PROGRESS, so nothing else would send this reply.
void wifi_send_scan_failure(Wifi* wifi, sl_status_t status) {
  WifiResponse response;
  memset(&response, 0, sizeof response);
  response.type = WifiRequestTypeScan;
  response.status = wifi_decode_sl_status(status);
  wifi_send_response(wifi, &response);
}

// SL_STATUS_IN_PROGRESS is the success case here: the result comes later through
// wifi_scan_callback. After any other status no result is awaited, and the caller has to see that
// the request is answered.
sl_status_t wifi_start_scan(Wifi* wifi) {
  if (!wifi->driver_ready) {
    // Without the driver's start its result would reach no callback.
    VEXU_LOG_E(kTag, "Failed to initiate scan: %lX", (unsigned long)SL_STATUS_NOT_INITIALIZED);
    return SL_STATUS_NOT_INITIALIZED;
  }
  sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
  // Extended results stay stored in the driver, from where wifi_scan_finished_event_handler
  // fetches them.
  configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
  sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &configuration);
  if (status == SL_STATUS_IN_PROGRESS) {
    // Setting the flag after the start is no race: the callback only queues an event, and this
    // same thread handles it after returning to the loop.
    wifi->scan_in_progress = true;
    // A scan whose answer is lost would hold every later one.
    vexu_event_loop_timer_start(wifi->scan_timer, WIFI_SCAN_ANSWER_LIMIT_MS);
  } else {
    VEXU_LOG_E(kTag, "Failed to initiate scan: %lX", (unsigned long)status);
  }
  return status;
}

// From here until the hand-back clears nwp_lent, new Scans are only counted. Both flags change
// before the semaphore wakes the waiting tool.
void wifi_grant_nwp(Wifi* wifi) {
  wifi->lend_waiting = false;
  wifi->nwp_lent = true;
  (void)vexu_semaphore_release(wifi->nwp_granted);
}

// After a scan's answer: a tool waiting for the processor goes first, else
// the next held Scan starts (one refused at its start is answered at once).
void wifi_scan_next(Wifi* wifi) {
  if (wifi->lend_waiting) {
    wifi_grant_nwp(wifi);
    return;
  }
  // A scan that starts sets scan_in_progress and ends the loop. It goes round again only after a
  // refusal: with three Scans held and the driver not ready, three failures are sent and the count
  // reaches 0.
  while (!wifi->nwp_lent && !wifi->scan_in_progress && wifi->scans_waiting > 0) {
    --wifi->scans_waiting;
    sl_status_t status = wifi_start_scan(wifi);
    if (status != SL_STATUS_IN_PROGRESS) wifi_send_scan_failure(wifi, status);
  }
}

}  // namespace

extern "C" {

int32_t wifi_srv(void* arg) {
  (void)arg;
  Wifi* wifi = wifi_alloc();
  vexu_event_loop_run(wifi->event_loop);
  return 0;
}

Wifi* wifi_alloc(void) {
  auto* wifi = static_cast<Wifi*>(pvPortMalloc(sizeof(Wifi)));
  memset(wifi, 0, sizeof *wifi);
  wifi->state = WifiBackendStateDisconnected;
  wifi->event_loop = vexu_event_loop_alloc();
  wifi->event_queue = vexu_message_queue_alloc(WIFI_EVENT_QUEUE_LENGTH, sizeof(WifiEvent));
  wifi->event_pubsub = vexu_pubsub_alloc();
  wifi->info_timer =
      // stack: @event-loop-timer[WifiSrv] += wifi_backend_info_callback
      vexu_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback, VexuEventLoopTimerTypePeriodic, wifi);
  // The semaphores start empty, so the first acquire waits until the other side has released.
  wifi->tcpip_lock = vexu_semaphore_alloc(1, 0);
  wifi->ipv6_ready_semaphore = vexu_semaphore_alloc(1, 0);
  wifi->nwp_returned = vexu_semaphore_alloc(kNwpReturnedMaxCount, 0);
  wifi->nwp_granted = vexu_semaphore_alloc(1, 0);
  wifi->scan_timer =
      // stack: @event-loop-timer[WifiSrv] += wifi_scan_timeout_callback
      vexu_event_loop_timer_alloc(wifi->event_loop, wifi_scan_timeout_callback, VexuEventLoopTimerTypeOnce, wifi);

  (void)vexu_record_open("network");
  // stack: @event-loop[WifiSrv] += wifi_event_queue_callback
  vexu_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue, VexuEventLoopEventIn,
                                          wifi_event_queue_callback, wifi);

  // The channels open before the driver starts. Requests that arrive during the boot wait in the
  // event queue, which must exist by now, and are handled once wifi_srv runs the loop.
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  wifi->intercom_ch_control =
      intercom_channel_open(intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, wifi);
  wifi->intercom_ch_data =
      intercom_channel_open(intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, wifi);

  sl_status_t status = wifi_init_driver(wifi);
  // A failed start does not stop the service: driver_ready stays false, Scan, Connect and
  // Disconnect report an error, and an Init request tries the start again.
  if (status != SL_STATUS_OK) VEXU_LOG_E(kTag, "Failed to initialise Wifi: %lX", (unsigned long)status);

  // Set after the first start attempt. Until then wifi_nwp_lend and wifi_nwp_returned return at
  // once, without waiting for a service that could not answer yet.
  g_instance = wifi;
  vexu_record_create("wifi", wifi->event_pubsub);
  return wifi;
}

// Can be repeated after a failure at any step: nwp_booted and tcpip_ready remember the steps that
// must not run twice, while the configuration and the callbacks are simply set again. driver_ready
// becomes true only at the end, so no scan starts before its callback is registered.
sl_status_t wifi_init_driver(Wifi* wifi) {
  wifi->driver_ready = false;
  // A start that failed after the boot goes on from there: booting again
  // would drop what the processor's other users have set up meanwhile.
  sl_status_t status = SL_STATUS_OK;
  if (!wifi->nwp_booted) {
    status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_config_client, NULL, NULL);
    if (status != SL_STATUS_OK) return status;
    wifi->nwp_booted = true;
  }
  status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &kAdvancedClientConfiguration);
  if (status != SL_STATUS_OK) return status;
  status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
  if (status != SL_STATUS_OK) return status;
  status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
  if (status != SL_STATUS_OK) return status;
  // The TCP/IP side is set up once and kept when the network processor is booted again. Its set-up
  // needs the MAC address, which can be read only after the boot.
  if (!wifi->tcpip_ready) {
    sl_mac_address_t mac = {};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(wifi, &mac);
    wifi->tcpip_ready = true;
  }
  wifi->driver_ready = true;
  return SL_STATUS_OK;
}

// Blocks the calling tool until no scan is running, then leaves the processor to it. Each loan has
// to end with wifi_nwp_returned, or the held Scans never start. Calling this on the WifiSrv thread
// would deadlock, since that thread grants the loan.
void wifi_nwp_lend(void) {
  if (g_instance == nullptr) return;
  WifiEvent event;
  memset(&event, 0, sizeof event);
  event.type = WifiEventTypeNwpLend;
  wifi_put_event(g_instance, &event);
  (void)vexu_semaphore_acquire(g_instance->nwp_granted, VexuWaitForever);
}

void wifi_nwp_lend_event_handler(Wifi* wifi) {
  if (wifi->scan_in_progress) {
    wifi->lend_waiting = true;  // granted once the scan is answered
  } else {
    wifi_grant_nwp(wifi);
  }
}

// Ends an unanswered scan through the normal finishing path: the client gets WifiStatusError, and
// a waiting loan or the next held Scan gets its turn.
void wifi_scan_timeout_callback(void* context) {
  Wifi* wifi = wifi_of(context);
  if (!wifi->scan_in_progress) return;
  // Should its answer still come, it finds no scan pending (or the next one's).
  WifiScanFinishedEvent timed_out = {SL_STATUS_TIMEOUT};
  wifi_scan_finished_event_handler(wifi, &timed_out);
}

// Returns only when the service has taken the processor back, which for WifiNwpReturnRestart
// includes the attempt to boot it. Like wifi_nwp_lend, it must not be called on the WifiSrv
// thread.
void wifi_nwp_returned(WifiNwpReturn how) {
  if (g_instance == nullptr) return;
  WifiEvent event;
  memset(&event, 0, sizeof event);
  event.type = WifiEventTypeNwpReturned;
  event.nwp_returned.how = how;
  wifi_put_event(g_instance, &event);
  (void)vexu_semaphore_acquire(g_instance->nwp_returned, VexuWaitForever);
}

// What is restored depends on `how`. WifiNwpReturnCallbacks keeps the network and only registers
// the driver callbacks again. WifiNwpReturnRestart drops the network and starts the processor
// anew. Any other value drops the network but needs no boot, only the callbacks.
void wifi_nwp_returned_event_handler(Wifi* wifi, const WifiNwpReturnedEvent* event) {
  if (event->how != WifiNwpReturnCallbacks) wifi_link_gone(wifi);
  if (event->how == WifiNwpReturnRestart) {
    VEXU_LOG_I(kTag, "Network processor returned, starting it again");
    // Without this, wifi_init_driver would skip sl_net_init and go straight to the configuration.
    wifi->nwp_booted = false;
    sl_status_t status = wifi_init_driver(wifi);
    if (status != SL_STATUS_OK) VEXU_LOG_E(kTag, "Failed to initialise Wifi: %lX", (unsigned long)status);
  } else {
    (void)sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    (void)sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
  }
  // Must come before both branches below, since each ends in wifi_scan_next, which starts no scan
  // while the processor is lent.
  wifi->nwp_lent = false;
  if (event->how != WifiNwpReturnCallbacks && wifi->scan_in_progress) {
    // Its answer went with the processor's reboot.
    WifiScanFinishedEvent lost = {SL_STATUS_FAIL};
    wifi_scan_finished_event_handler(wifi, &lost);
  } else {
    wifi_scan_next(wifi);
  }
  (void)vexu_semaphore_release(wifi->nwp_returned);
}

// Publishes changes only, so subscribers do not hear the same state twice in a row. They receive a
// pointer to the service's own field, which later changes overwrite.
void wifi_set_state(Wifi* wifi, WifiBackendState state) {
  if (wifi->state == state) return;
  wifi->state = state;
  vexu_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

// Waits for the link without limit and stops the system if the reply does not go out whole. That
// suits the service thread; the refusal sent from the receive thread below uses a time limit
// instead.
void wifi_send_response(Wifi* wifi, const WifiResponse* response) {
  vexu_check(intercom_tx(wifi->intercom_ch_control, response, WIFI_RESPONSE_SIZE, VexuWaitForever) ==
             WIFI_RESPONSE_SIZE);
}

void wifi_intercom_rx_callback(const void* data, size_t size, void* context) {
  vexu_assert(context != NULL && size == WIFI_REQUEST_SIZE);
  Wifi* wifi = static_cast<Wifi*>(context);
  WifiEvent event;
  memset(&event, 0, sizeof event);
  event.type = WifiEventTypeRequestReceived;
  memcpy(&event.request_received.request, data, WIFI_REQUEST_SIZE);
  if (vexu_message_queue_put(wifi->event_queue, &event, 0) == VexuStatusOk) return;
  // The service is busy (a Connect can take minutes) and its queue is full:
  // waiting here would stall every channel of the link until its watchdog
  // stops the system, so this request is refused at once.
  const WifiRequest* request = &event.request_received.request;
  // A refused request never reaches the check in wifi_request_received_event_handler, so its type
  // is checked here before it is echoed.
  vexu_check(request->type < WifiRequestTypeBackendInfo);
  VEXU_LOG_W(kTag, "Busy, request %u refused", (unsigned)request->type);
  WifiResponse response;
  memset(&response, 0, sizeof response);
  response.type = request->type;
  response.status = WifiStatusError;
  (void)intercom_tx(wifi->intercom_ch_control, &response, WIFI_RESPONSE_SIZE, kImmediateAnswerTimeoutMs);
}

// Empties the queue in one call, so events that arrive while a handler runs are handled in the
// same pass. Finding the queue empty is no error and just ends the loop.
void wifi_event_queue_callback(VexuEventLoopObject* object, void* context) {
  Wifi* wifi = wifi_of(context);
  vexu_assert(static_cast<void*>(object) == static_cast<void*>(wifi->event_queue));
  WifiEvent event;
  while (vexu_message_queue_get(wifi->event_queue, &event, 0) == VexuStatusOk) {
    switch (event.type) {
      case WifiEventTypeRequestReceived: wifi_request_received_event_handler(wifi, &event.request_received); break;
      case WifiEventTypeScanFinished: wifi_scan_finished_event_handler(wifi, &event.scan_finished); break;
      case WifiEventTypeModuleStats: wifi_module_stats_event_handler(wifi, &event.module_stats); break;
      case WifiEventTypeNwpReturned: wifi_nwp_returned_event_handler(wifi, &event.nwp_returned); break;
      case WifiEventTypeNwpLend: wifi_nwp_lend_event_handler(wifi); break;
      default: vexu_crash("Invalid WifiEventType");
    }
  }
}

// Every status but SL_STATUS_IN_PROGRESS is translated and sent at once, together with whatever
// the handler wrote into the response. A handler that returns SL_STATUS_IN_PROGRESS must have made
// sure that a reply follows later.
void wifi_request_received_event_handler(Wifi* wifi, const WifiRequestReceivedEvent* event) {
  const WifiRequest* request = &event->request;
  vexu_check(request->type < WifiRequestTypeBackendInfo);
  WifiResponse response;
  // Fields a handler leaves alone go out as zeros, such as hw_address when Init fails.
  memset(&response, 0, sizeof response);
  // stack: calls wifi_init_request_handler, wifi_scan_request_handler
  // stack: calls wifi_connect_request_handler, wifi_disconnect_request_handler
  sl_status_t status = wifi_request_handlers[request->type](wifi, request, &response);
  if (status == SL_STATUS_IN_PROGRESS) return;  // answered when it completes
  response.type = request->type;
  response.status = wifi_decode_sl_status(status);
  wifi_send_response(wifi, &response);
}

// Since wifi_alloc has already started the driver, this normally just reads the MAC address for
// the reply.
sl_status_t wifi_init_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
  (void)request;
  VEXU_LOG_D(kTag, "Init");
  sl_status_t status = SL_STATUS_OK;
  if (!wifi->driver_ready) {
    // The start failed: Init tries it again.
    status = wifi_init_driver(wifi);
    if (status != SL_STATUS_OK) {
      VEXU_LOG_E(kTag, "Failed to initialise Wifi: %lX", (unsigned long)status);
      return status;
    }
  }
  sl_mac_address_t mac = {};
  status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(kTag, "Failed to get MAC address: %lX", (unsigned long)status);
  } else {
    memcpy(response->hw_address, mac.octet, sizeof mac.octet);
  }
  return status;
}

// SL_STATUS_IN_PROGRESS covers both a scan that has started and one that is held. A count is
// enough to hold Scans, because nothing in the request is used; each still gets its own scan and
// its own reply.
sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
  (void)request;
  (void)response;
  VEXU_LOG_D(kTag, "Scan");
  // A loan that is still waiting holds new Scans too; otherwise a steady flow of them could put it
  // off again and again.
  if (wifi->scan_in_progress || wifi->nwp_lent || wifi->lend_waiting) {
    // One scan at a time: this one starts when its turn comes.
    ++wifi->scans_waiting;
    return SL_STATUS_IN_PROGRESS;
  }
  return wifi_start_scan(wifi);
}

// Called by the driver, it passes on only the status; the results are fetched later on the service
// thread.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
  Wifi* wifi = wifi_of(context);
  sl_status_t status = SL_STATUS_OK;
  sl_status_t result = SL_STATUS_OK;
  if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
    // The failure flag is a bit on top of the event number. Left in place, it would make the
    // comparison below miss, and a failed scan would be answered only by the timeout.
    event &= ~SL_WIFI_EVENT_FAIL_INDICATION;
    // A failure without its status still is a failure.
    status = SL_STATUS_FAIL;
    if (data != NULL && data_length >= sizeof(sl_status_t)) memcpy(&status, data, sizeof status);
    result = SL_STATUS_FAIL;
  }
  if (event == SL_WIFI_SCAN_RESULT_EVENT) {
    WifiEvent scan_event;
    memset(&scan_event, 0, sizeof scan_event);
    scan_event.type = WifiEventTypeScanFinished;
    scan_event.scan_finished.status = status;
    wifi_put_event(wifi, &scan_event);
  }
  return result;
}

// The common end of a started scan, whether it was answered, timed out or was lost in a reboot.
// The flag is cleared first because wifi_scan_next starts nothing while it is set, and the reply
// goes out before the next scan begins.
void wifi_scan_finished_event_handler(Wifi* wifi, const WifiScanFinishedEvent* event) {
  // An answer that comes after the timeout ends here, so the client does not get a second reply
  // for the same Scan.
  if (!wifi->scan_in_progress) {
    VEXU_LOG_W(kTag, "BUG: Unexpected scan response from NWP");
    return;
  }
  wifi->scan_in_progress = false;
  vexu_event_loop_timer_stop(wifi->scan_timer);
  WifiResponse response;
  memset(&response, 0, sizeof response);
  response.type = WifiRequestTypeScan;
  response.status = wifi_decode_sl_status(event->status);
  if (response.status != WifiStatusOk) {
    VEXU_LOG_E(kTag, "Scan finished with error: 0x%lX", (unsigned long)event->status);
    wifi_send_response(wifi, &response);
    wifi_scan_next(wifi);
    return;
  }
  auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
      pvPortMalloc(WIFI_SCAN_RESULTS_MAX * sizeof(sl_wifi_extended_scan_result_t)));
  uint16_t count = 0;
  sl_wifi_extended_scan_result_parameters_t parameters;
  memset(&parameters, 0, sizeof parameters);
  parameters.scan_results = results;
  parameters.array_length = WIFI_SCAN_RESULTS_MAX;
  parameters.result_count = &count;
  sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
  if (status == SL_STATUS_OK) {
    // The array has room for WIFI_SCAN_RESULTS_MAX entries, so a larger count must not drive the
    // loop.
    if (count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
    for (uint16_t i = 0; i < count; ++i) {
      WifiScanResult* out = &response.scan_results.data[i];
      memcpy(out->ssid, results[i].ssid, sizeof out->ssid);
      out->security_mode = wifi_decode_security_mode(static_cast<sl_wifi_security_t>(results[i].security_mode));
      out->rssi = results[i].rssi;
    }
  } else {
    // The reply then carries the error status and an empty list.
    count = 0;
  }
  response.status = wifi_decode_sl_status(status);
  response.scan_results.count = static_cast<uint8_t>(count);
  // Drops the driver's stored results, so it has to follow the fetch above.
  sli_wifi_flush_scan_results_database();
  vPortFree(results);
  wifi_send_response(wifi, &response);
  wifi_scan_next(wifi);
}

// Holds the service thread until the join succeeds or the tries run out. Other events wait in the
// queue meanwhile, and once that is full, wifi_intercom_rx_callback refuses new requests.
sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
  (void)response;
  VEXU_LOG_D(kTag, "Connect");
  const WifiCredentials* credentials = &request->connect_request.credentials;
  (void)wifi_encode_security_mode(credentials->security_mode);  // a mode out of range stops here
  if (!wifi->driver_ready) {
    VEXU_LOG_E(kTag, "Failed to bring Wifi interface UP: %lX", (unsigned long)SL_STATUS_NOT_INITIALIZED);
    return SL_STATUS_NOT_INITIALIZED;
  }
  if (credentials->security_mode == WifiSecurityModeUnsupported) {
    // Joining as an open network would take any open look-alike of the name.
    VEXU_LOG_E(kTag, "Security mode not supported, not connecting");
    return SL_STATUS_NOT_SUPPORTED;
  }

  sl_net_wifi_client_profile_t profile;
  size_t length = wifi_decode_connect_request(credentials, &profile);
  sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
  if (status != SL_STATUS_OK) {
    VEXU_LOG_E(kTag, "Failed to set Wifi profile: %lX", (unsigned long)status);
    return status;
  }
  // The passphrase is stored under the credential id that the profile names, so it has to be in
  // place before sl_net_up. An open network has none to store.
  if (credentials->security_mode != WifiSecurityModeOpen) {
    status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, credentials->passphrase,
                                   static_cast<uint32_t>(length));
    if (status != SL_STATUS_OK) {
      VEXU_LOG_E(kTag, "Failed to set Wifi passphrase: %lX", (unsigned long)status);
      return status;
    }
  }
  for (uint32_t attempt = 0; attempt < kConnectTries; ++attempt) {
    status = sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0);
    if (status == SL_STATUS_OK) {
      wifi_set_state(wifi, WifiBackendStateConnected);
      return SL_STATUS_OK;
    }
    vexu_delay_ms(kConnectPauseMs);
  }
  VEXU_LOG_E(kTag, "Failed to bring Wifi interface UP: %lX", (unsigned long)status);
  // A join leaves the network the radio was on, whether it succeeds or not.
  wifi_link_gone(wifi);
  return status;
}

// The state changes only when the driver reports success; after a failure subscribers still see
// the old one.
sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
  (void)request;
  (void)response;
  VEXU_LOG_D(kTag, "Disconnect");
  if (!wifi->driver_ready) {
    VEXU_LOG_E(kTag, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)SL_STATUS_NOT_INITIALIZED);
    return SL_STATUS_NOT_INITIALIZED;
  }
  sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE);
  if (status == SL_STATUS_OK) {
    wifi_set_state(wifi, WifiBackendStateDisconnected);
  } else {
    VEXU_LOG_E(kTag, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)status);
  }
  return status;
}

// A mode out of range stops the system, which is why the Connect handler calls this first and
// ignores the result. Each mode in range yields a driver value, even Unsupported, so the caller
// has to refuse that one itself.
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
  static constexpr sl_wifi_security_t kTable[WifiSecurityModeMax] = {
      SL_WIFI_OPEN,
      SL_WIFI_WPA,
      SL_WIFI_WPA2,
      SL_WIFI_WEP,
      SL_WIFI_WPA_WPA2_MIXED,
      SL_WIFI_WPA3,
      SL_WIFI_WPA3_TRANSITION,
      SL_WIFI_OPEN,
  };
  if (mode >= WifiSecurityModeMax) vexu_crash("Invalid WifiSecurityMode value");
  return kTable[mode];
}

// Indexed by the driver's value: 6 gives WpaWpa2Mixed, while 4, 5, 9 and 10 give Unsupported.
// Those networks still appear in the scan list, but a Connect with that mode is refused.
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
  static constexpr WifiSecurityMode kTable[] = {
      WifiSecurityModeOpen,           WifiSecurityModeWpa,         WifiSecurityModeWpa2,         WifiSecurityModeWep,
      WifiSecurityModeUnsupported,    WifiSecurityModeUnsupported, WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,
      WifiSecurityModeWpa3Transition, WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
  };
  // The unsigned cast makes a negative value large, so it stops here too instead of indexing
  // before the table.
  if (static_cast<uint32_t>(security) >= sizeof kTable / sizeof kTable[0])
    vexu_crash("Invalid sl_wifi_security_t value");
  return kTable[security];
}

// Statuses without a case of their own, such as SL_STATUS_TIMEOUT and SL_STATUS_NOT_INITIALIZED,
// all become WifiStatusError, so the exact value is found only in the log. SL_STATUS_IN_PROGRESS
// must be sorted out before the call, or it would be reported as an error.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
  switch (status) {
    case SL_STATUS_OK: return WifiStatusOk;
    case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE: return WifiStatusScanNotPossible;
    case SL_STATUS_SI91X_NO_AP_FOUND: return WifiStatusAccessPointNotFound;
    case SL_STATUS_SI91X_AUTHENTICATION_FAILED:
    case SL_STATUS_SI91X_SECURITY_MISMATCH: return WifiStatusAuthenticationFailed;
    default: return WifiStatusError;
  }
}

// Fills the profile and returns the passphrase length. The passphrase itself is not part of the
// profile, which names only the credential id; the Connect handler stores it separately.
size_t wifi_decode_connect_request(const WifiCredentials* credentials, sl_net_wifi_client_profile_t* profile) {
  memset(profile, 0, sizeof *profile);
  wifi_encode_ssid(&profile->config.ssid, credentials->ssid);
  profile->config.security = wifi_encode_security_mode(credentials->security_mode);
  profile->config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
  // Up to the first NUL, never beyond the field.
  return strnlen(credentials->passphrase, sizeof credentials->passphrase);
}

// Takes at most WIFI_SSID_MAX_LENGTH characters, so a name that fills the field needs no closing
// NUL. A name of 5 characters gives length 5 with zeros behind it.
void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char* text) {
  size_t length = strnlen(text, WIFI_SSID_MAX_LENGTH);
  memset(ssid->value, 0, sizeof ssid->value);
  memcpy(ssid->value, text, length);
  ssid->length = static_cast<uint8_t>(length);
}

}  // extern "C"
