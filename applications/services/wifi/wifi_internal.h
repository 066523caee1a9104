// The Wi-Fi service's own declarations: its instance, its events and
// handlers, and the codecs between the wire formats and the SDK's types.
#pragma once

#include <stdbool.h>

#include "intercom/intercom.h"
#include "lwip/netif.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/event_loop_timer.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/pubsub.h"
#include "vexu/core/semaphore.h"
#include "wifi/wifi.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned WIFI_EVENT_QUEUE_LENGTH = 3u;
constexpr unsigned WIFI_INFO_PERIOD_MS = 15000u;

typedef enum : uint8_t {
  WifiEventTypeRequestReceived = 0,
  WifiEventTypeScanFinished = 1,
  WifiEventTypeModuleStats = 2,
  WifiEventTypeNwpReturned = 3,
  WifiEventTypeNwpLend = 4,
} WifiEventType;

typedef struct {
  WifiRequest request;
} WifiRequestReceivedEvent;

typedef struct {
  sl_status_t status;
} WifiScanFinishedEvent;

typedef struct {
  uint8_t state_code;
  uint8_t reason_code;
} WifiModuleStatsEvent;

typedef struct {
  WifiNwpReturn how;
} WifiNwpReturnedEvent;

// The service's queue message (memory only), zero-filled before use.
typedef struct {
  WifiEventType type;
  union {
    WifiRequestReceivedEvent request_received;
    WifiScanFinishedEvent scan_finished;
    WifiModuleStatsEvent module_stats;
    WifiNwpReturnedEvent nwp_returned;
  };
} WifiEvent;

// The service instance (zero-filled, never freed).
typedef struct {
  VexuEventLoop* event_loop;
  VexuMessageQueue* event_queue;
  VexuEventLoopTimer* info_timer;
  VexuPubSub* event_pubsub;
  IntercomChannel* intercom_ch_control;
  IntercomChannel* intercom_ch_data;
  VexuSemaphore* tcpip_lock;
  VexuSemaphore* ipv6_ready_semaphore;
  struct netif netif;
  uint32_t drop_count;
  WifiBackendState state;
  bool scan_in_progress;
  bool tcpip_ready;                // lwIP's interface exists
  VexuSemaphore* nwp_returned;     // given once a returned processor is the service's again
  bool nwp_booted;                 // the driver start's boot step succeeded
  bool driver_ready;               // the whole driver start succeeded
  uint32_t scans_waiting;          // Scan requests held until the running scan or a tool's turn ends
  bool nwp_lent;                   // a tool drives the processor: the service's Scans wait
  bool lend_waiting;               // a tool waits for the service's scan to end
  VexuSemaphore* nwp_granted;      // given when a tool may take the processor
  VexuEventLoopTimer* scan_timer;  // one-shot: a scan not answered in time is answered as timed out
} Wifi;

typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest* request, WifiResponse* response);

int32_t wifi_srv(void* arg);
Wifi* wifi_alloc(void);
sl_status_t wifi_init_driver(Wifi* wifi);

void wifi_set_state(Wifi* wifi, WifiBackendState state);
void wifi_send_response(Wifi* wifi, const WifiResponse* response);

void wifi_intercom_rx_callback(const void* data, size_t size, void* context);
void wifi_event_queue_callback(VexuEventLoopObject* object, void* context);
void wifi_request_received_event_handler(Wifi* wifi, const WifiRequestReceivedEvent* event);
void wifi_scan_finished_event_handler(Wifi* wifi, const WifiScanFinishedEvent* event);
void wifi_module_stats_event_handler(Wifi* wifi, const WifiModuleStatsEvent* event);
void wifi_nwp_returned_event_handler(Wifi* wifi, const WifiNwpReturnedEvent* event);
void wifi_nwp_lend_event_handler(Wifi* wifi);
void wifi_scan_timeout_callback(void* context);

sl_status_t wifi_init_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
void wifi_backend_info_callback(void* context);

sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
WifiStatus wifi_decode_sl_status(sl_status_t status);
void wifi_encode_ssid(sl_wifi_ssid_t* ssid, const char* text);
// The join a Connect request asks for: fills the zero-filled profile (SSID,
// security, credential 1) and returns the passphrase's length.
size_t wifi_decode_connect_request(const WifiCredentials* credentials, sl_net_wifi_client_profile_t* profile);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(WifiEvent) == 104, "WifiEvent is 104 bytes");
#endif
