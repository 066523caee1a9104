// The Wi-Fi service "WifiSrv": the main processor's control of the chip's
// Wi-Fi station.
//
// Requests arrive on channel WifiControl (Init, Scan, Connect, Disconnect,
// 100 bytes each) and are answered there with 1016-byte responses; the same
// channel carries the unsolicited BackendInfo link reports. The connection
// state is published on record "wifi" (a pointer to the one-byte
// WifiBackendState). Everything is handled on "WifiSrv", one event at a time.
//
// This header is what the service's users need: the wire formats of its
// channel and the lending of the network processor to a tool
// (wifi_internal.h is the service's own).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  WifiRequestTypeInit = 0,
  WifiRequestTypeScan = 1,
  WifiRequestTypeConnect = 2,
  WifiRequestTypeDisconnect = 3,
  WifiRequestTypeBackendInfo = 4,
  WifiRequestTypeMax = 5,
} WifiRequestType;

typedef enum : uint8_t {
  WifiStatusOk = 0,
  WifiStatusError = 1,
  WifiStatusTimeout = 2,
  WifiStatusAlreadyConnected = 3,
  WifiStatusAlreadyDisconnected = 4,
  WifiStatusScanNotPossible = 5,
  WifiStatusAccessPointNotFound = 6,
  WifiStatusAuthenticationFailed = 7,
  WifiStatusConfigurationFailed = 8,
  WifiStatusMax = 9,
} WifiStatus;

typedef enum : uint8_t {
  WifiSecurityModeOpen = 0,
  WifiSecurityModeWpa = 1,
  WifiSecurityModeWpa2 = 2,
  WifiSecurityModeWep = 3,
  WifiSecurityModeWpaWpa2Mixed = 4,
  WifiSecurityModeWpa3 = 5,
  WifiSecurityModeWpa3Transition = 6,
  WifiSecurityModeUnsupported = 7,
  WifiSecurityModeMax = 8,
} WifiSecurityMode;

typedef enum : uint8_t {
  WifiBackendStateDisconnected = 0,
  WifiBackendStateConnected = 1,
  WifiBackendStateReconnecting = 2,
  WifiBackendStateMax = 3,
} WifiBackendState;

constexpr unsigned WIFI_SSID_FIELD_SIZE = 34u;
constexpr unsigned WIFI_SSID_MAX_LENGTH = 32u;
constexpr unsigned WIFI_PASSPHRASE_FIELD_SIZE = 64u;
constexpr unsigned WIFI_SCAN_RESULTS_MAX = 28u;
constexpr unsigned WIFI_REQUEST_SIZE = 100u;
constexpr unsigned WIFI_RESPONSE_SIZE = 1016u;
constexpr unsigned WIFI_SCAN_ANSWER_LIMIT_MS = 10000u;

typedef struct __attribute__((packed)) {
  char ssid[WIFI_SSID_FIELD_SIZE];              // NUL-terminated or NUL-padded
  char passphrase[WIFI_PASSPHRASE_FIELD_SIZE];  // NUL-terminated
  WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct __attribute__((packed)) {
  WifiCredentials credentials;
} WifiConnectRequest;

// Main processor to firmware: the whole payload of one WifiControl frame.
typedef struct __attribute__((packed)) {
  WifiRequestType type;
  union __attribute__((packed)) {
    WifiConnectRequest connect_request;  // Connect only
  };
} WifiRequest;

typedef struct __attribute__((packed)) {
  char ssid[WIFI_SSID_FIELD_SIZE];
  WifiSecurityMode security_mode;
  uint8_t rssi;  // the radio's unsigned value, as it is
} WifiScanResult;

typedef struct __attribute__((packed)) {
  WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
  uint8_t count;
} WifiScanResults;

typedef struct __attribute__((packed)) {
  WifiBackendState state;
  uint8_t bssid[6];
  uint8_t reserved;
  int32_t rssi;  // dBm
  uint16_t channel;
  uint8_t reserved1[2];
} WifiBackendInfo;

// Firmware to main processor: one WifiControl frame, zero-filled before use.
typedef struct __attribute__((packed)) {
  WifiRequestType type;  // the request answered, or BackendInfo for a link report
  WifiStatus status;
  uint8_t reserved[2];
  union __attribute__((packed)) {
    WifiScanResults scan_results;  // Scan
    WifiBackendInfo backend_info;  // BackendInfo
    uint8_t hw_address[6];         // Init
    uint8_t raw[1012];
  };
} WifiResponse;

// How a tool hands the network processor back (wifi_nwp_returned).
typedef enum : uint8_t {
  WifiNwpReturnCallbacks = 0,  // it ran on; only the service's event callbacks were replaced
  WifiNwpReturnLinkLost = 1,   // it was rebooted or stopped and stays as the tool left it
  WifiNwpReturnRestart = 2,    // the service starts it again with its own configuration
} WifiNwpReturn;

// A tool that drove the network processor itself hands it back, and waits
// until the service has taken it. The service's event callbacks are
// registered again in every case. After a reboot or stop (LinkLost, Restart)
// its link is gone: Disconnected, and a scan it was waiting for is answered
// with an error; with Restart it also boots the processor with its own
// configuration again. Before the service has started (record "wifi") this
// does nothing.
void wifi_nwp_returned(WifiNwpReturn how);

// A tool about to drive the network processor itself (a scan with its own
// callback, a reboot, a stop) borrows it first, between the service's
// requests: waits until no scan of the service's runs (a scan is answered,
// as timed out at the latest, WIFI_SCAN_ANSWER_LIMIT_MS after its start).
// From then until wifi_nwp_returned the service's Scan requests wait their
// turn. Before the service has started this does nothing.
void wifi_nwp_lend(void);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(WifiRequest) == WIFI_REQUEST_SIZE, "WifiRequest is 100 bytes");
static_assert(offsetof(WifiRequest, connect_request.credentials.passphrase) == 35, "passphrase at 35");
static_assert(offsetof(WifiRequest, connect_request.credentials.security_mode) == 99, "security mode at 99");
static_assert(sizeof(WifiScanResult) == 36, "WifiScanResult is 36 bytes");
static_assert(sizeof(WifiScanResults) == 1009, "WifiScanResults is 1009 bytes");
static_assert(sizeof(WifiBackendInfo) == 16, "WifiBackendInfo is 16 bytes");
static_assert(sizeof(WifiResponse) == WIFI_RESPONSE_SIZE, "WifiResponse is 1016 bytes");
static_assert(offsetof(WifiResponse, scan_results.count) == 1012, "scan count at 1012");
static_assert(offsetof(WifiResponse, backend_info.rssi) == 12, "rssi at 12");
static_assert(offsetof(WifiResponse, backend_info.channel) == 16, "channel at 16");
#endif
