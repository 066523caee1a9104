// The "ble_usart_echo" shell command: a bench test of the BLE link. It boots
// the network processor itself, publishes one UART-style GATT service under
// the name "QZT_Usart_Echo", and notifies every value a phone writes to its
// receive characteristic straight back on its transmit characteristic. It
// negotiates MTU, connection parameters, data length and PHY with the phone
// and reports each step in its nested shell.
#include "ble_usart_echo/ble_usart_echo.h"

#include <stdio.h>
#include <string.h>

#include "ble/worker/ble_worker.h"
#include "ble_tools/ble_tools.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu/core/thread_flags.h"

// Runs a BLE echo from one worker thread. The SDK's callbacks store the event they get in the app
// and raise a thread flag; the worker waits for the flags, talks to the stack and prints to the
// nested shell. The app is the only state the two threads share, reached from the callbacks
// through a global pointer that is set before the worker starts and withdrawn when it stops. Setup
// has to register callbacks, add the service and start advertising in that order. A step that
// fails for good shuts the processor down, and the worker then waits only to be stopped.
typedef enum : uint8_t {
  BLEUsartEchoStateIdle = 0,
} BLEUsartEchoState;

struct BLEUsartEchoApp {
  CliShell* shell;
  BLEUsartEchoState state;
  VexuThread* thread;
  // The value handles of the receive and the transmit characteristic. They are set together once
  // the whole service has been added: the first tells an echo write from any other, the second is
  // where the echo is sent.
  uint16_t ble_att1_val_hndl;
  uint16_t ble_att2_val_hndl;
  // Filled only from advertising reports; the tool does not scan.
  uint8_t device_found;
  uint8_t conn_params_updated;
  uint8_t remote_name[31];
  uint8_t remote_addr_type;
  uint8_t remote_dev_str_addr[18];
  uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
  uint8_t str_remote_address[18];
  uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
  // The latest event of each kind, filled on the SDK's thread before its flag is raised and read
  // by the worker after the flag wakes it.
  rsi_ble_event_phy_update_t app_phy_update_complete;
  rsi_ble_event_data_length_update_t data_length_update;
  rsi_ble_event_conn_update_t event_conn_update_complete;
  rsi_ble_event_remote_features_t remote_dev_feature;
  rsi_ble_event_write_t app_ble_write_event;
  rsi_ble_event_mtu_t app_ble_mtu_event;
  // Attempts left for the data length and the PHY on this connection.
  uint8_t data_length_tries;
  uint8_t phy_tries;
  // Set by the stop before it raises the Exit flag. The loop condition tests it too, so a stop
  // still ends the worker when its flag was taken by a wait whose other flags led to a `continue`.
  volatile bool exit;
};

// The running tool, for the network processor's callbacks; NULL once it
// stops, so that a late event finds nothing.
BLEUsartEchoApp* ble_usart_echo_app_instance = nullptr;

namespace {

constexpr const char* kTag = "BLE_USART_Echo_App";
// The name stands in two places: here for the stack and the shell lines, and letter by letter in
// `adv_data`. There its length byte is 15, the type byte plus 14 characters, and the whole array
// is 3 + 16 = 19 bytes, so a new name changes all of them.
constexpr char kName[] = "QZT_Usart_Echo";
constexpr uint8_t kMtu = 240;
constexpr uint16_t kValueSize = 240;
// GATT property bits: 0x02 read, 0x08 write, 0x10 notify. So 0x0A is read and write, and 0x12 is
// read and notify.
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyReadWrite = 0x0A;
constexpr uint8_t kPropertyReadNotify = 0x12;
constexpr int32_t kPhyRefused = 0x4E0C;
// A request the phone refuses is asked again a few times, a little apart.
constexpr uint8_t kTries = 3;
// Both pauses are slept on the worker thread. Events that arrive meanwhile wait as raised flags
// and are handled after the handler that sleeps has returned.
constexpr uint32_t kRetryPauseMs = 200;
constexpr uint32_t kPhyPauseMs = 500;

// One bit for each event, so that a single wait can return several. BLEUsartEchoEvtAll is the
// union of the twelve bits above it, and a new bit has to be added there too or the worker will
// not wake for it.
typedef enum : uint32_t {
  BLEUsartEchoEvtExit = 0x1,
  BLEUsartEchoEvtAdvReport = 0x2,
  BLEUsartEchoEvtConnected = 0x4,
  BLEUsartEchoEvtDisconnected = 0x8,
  BLEUsartEchoEvtPhyUpdateComplete = 0x10,
  BLEUsartEchoEvtConnUpdate = 0x20,
  BLEUsartEchoEvtDataLengthChange = 0x40,
  BLEUsartEchoEvtReceveRemoteFeatures = 0x80,
  BLEUsartEchoEvtMoreDataReq = 0x100,
  BLEUsartEchoEvtWrite = 0x200,
  BLEUsartEchoEvtDataTransmit = 0x400,
  BLEUsartEchoEvtMtu = 0x800,
  BLEUsartEchoEvtAll = 0xFFF,
} BLEUsartEchoEvt;

// The iBeacon tool's configuration with no configuration feature bits.
const sl_wifi_device_configuration_t config = ble_tool_demo_config(0);

// The echo service and its receive and transmit characteristics, in the
// order of their text form.
constexpr uint8_t kServiceUuid[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kReceiveUuid[16] = {0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93,
                                      0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr uint8_t kTransmitUuid[16] = {0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93,
                                       0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
constexpr char kInitialValue[] = "qzt_ble_sampletest";

// Flags 0x06 and the complete local name.
uint8_t adv_data[19] = {0x02, 0x01, 0x06, 0x0F, 0x09, 'Q', 'Z', 'T', '_', 'U',
                        's',  'a',  'r',  't',  '_',  'E', 'c', 'h', 'o'};

// Callbacks call this once and keep the result, because the stop can set the pointer to NULL
// between two loads.
BLEUsartEchoApp* instance() { return __atomic_load_n(&ble_usart_echo_app_instance, __ATOMIC_ACQUIRE); }

// Flags are bits and do not count: the same event raised twice before the worker wakes is handled
// once. The worker also raises flags on itself, which is how a refused request gets its next try.
void flag(BLEUsartEchoApp* app, uint32_t bits) { vexu_thread_flags_set(vexu_thread_get_id(app->thread), bits); }

// `format` must hold exactly one conversion for an unsigned long, such as %08lx. The cast through
// uint32_t keeps a negative status at eight digits: -2 prints as fffffffe. Colour, text and reset
// go out as one notification, so no other output can fall between them and turn red.
void red(BLEUsartEchoApp* app, const char* format, int32_t status) {
  VexuString* text = vexu_string_alloc();
  vexu_string_printf(text, TOOL_RED);
  vexu_string_cat_printf(text, format, (unsigned long)(uint32_t)status);
  vexu_string_cat_str(text, TOOL_RESET);
  cli_shell_notification_print(app->shell, text);
  vexu_string_free(text);
}

// ---- callbacks, on the SDK's event thread: copy and flag only ----

void set_remote(BLEUsartEchoApp* app, const uint8_t* address) {
  // The text form is 17 characters, six hex pairs with five separators, and a terminator, which is
  // why its buffer has 18 bytes.
  memcpy(app->remote_dev_address, address, RSI_DEV_ADDR_LEN);
  rsi_6byte_dev_address_to_ascii(app->str_remote_address, app->remote_dev_address);
}

void on_adv_report(rsi_ble_event_adv_report_t*) {
  BLEUsartEchoApp* app = instance();
  if (app != nullptr) flag(app, BLEUsartEchoEvtAdvReport);
}

void on_conn_status(rsi_ble_event_conn_status_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  set_remote(app, e->dev_addr);
  flag(app, BLEUsartEchoEvtConnected);
}

// A connection can be reported in this form or in the plain one, so both are registered and end in
// the same flag; the worker does not tell them apart.
void on_enhance_conn_status(rsi_ble_event_enhance_conn_status_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  set_remote(app, e->dev_addr);
  flag(app, BLEUsartEchoEvtConnected);
}

void on_disconnect(rsi_ble_event_disconnect_t* e, uint16_t) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  set_remote(app, e->dev_addr);
  flag(app, BLEUsartEchoEvtDisconnected);
}

void on_phy_update(rsi_ble_event_phy_update_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  // The struct is copied because the event is the SDK's and the worker reads it later. The copy
  // comes before the flag, so a worker woken by the flag finds the new values.
  app->app_phy_update_complete = *e;
  flag(app, BLEUsartEchoEvtPhyUpdateComplete);
}

void on_data_length(rsi_ble_event_data_length_update_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  app->data_length_update = *e;
  flag(app, BLEUsartEchoEvtDataLengthChange);
}

void on_conn_update(rsi_ble_event_conn_update_t* e, uint16_t) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  app->event_conn_update_complete = *e;
  memcpy(app->remote_dev_address, e->dev_addr, RSI_DEV_ADDR_LEN);
  flag(app, BLEUsartEchoEvtConnUpdate);
}

void on_remote_features(rsi_ble_event_remote_features_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  // Needed beyond its own event: supports_2m reads it again when the data length changes and on
  // each retry of the PHY.
  app->remote_dev_feature = *e;
  flag(app, BLEUsartEchoEvtReceveRemoteFeatures);
}

void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
  BLEUsartEchoApp* app = instance();
  if (app != nullptr) flag(app, BLEUsartEchoEvtMoreDataReq);
}

void on_write(uint16_t, rsi_ble_event_write_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  app->app_ble_write_event = *e;
  flag(app, BLEUsartEchoEvtWrite);
}

void on_mtu(rsi_ble_event_mtu_t* e) {
  BLEUsartEchoApp* app = instance();
  if (app == nullptr) return;
  app->app_ble_mtu_event = *e;
  rsi_6byte_dev_address_to_ascii(app->str_remote_address, e->dev_addr);
  flag(app, BLEUsartEchoEvtMtu);
}

// ---- the echo service ----

uuid_t uuid16(uint16_t value) {
  uuid_t u = {};
  u.size = 2;
  u.val.val16 = value;
  return u;
}

// Takes the bytes in the order of the text form; the helper turns them into the layout the stack
// expects. Passing bytes that are already in the stack's layout would register a different UUID.
uuid_t uuid128(const uint8_t* bytes) {
  uuid_t u = {};
  u.size = 16;
  ble_worker_prepare_128bit_uuid(bytes, &u);
  return u;
}

int32_t add_attribute(void* service, uint16_t handle, uuid_t uuid, uint8_t property, const uint8_t* data,
                      uint16_t length, uint16_t config_bitmap) {
  // Zeroed first, so that fields not set below go to the stack as 0. `length` is not checked
  // against the record's data array; the largest block passed here is the 240 bytes of a
  // characteristic value.
  rsi_ble_req_add_att_t record;
  memset(&record, 0, sizeof record);
  record.serv_handler = service;
  record.handle = handle;
  record.config_bitmap = config_bitmap;
  record.att_uuid = uuid;
  record.property = property;
  record.data_len = length;
  memcpy(record.data, data, length);
  return rsi_ble_add_attribute(&record);
}

// A characteristic declaration: properties, a zero byte, the value handle
// and the value's UUID in the stack's layout.
int32_t add_declaration(void* service, uint16_t handle, uint8_t properties, const uuid_t& value_uuid) {
  uint8_t value[20] = {};
  value[0] = properties;
  // The value always sits one handle after its declaration and is written low byte first. A
  // declaration at 0x01FF points to 0x0200, stored as 00 02. With the properties, the zero byte
  // and the 16 UUID bytes this makes 20.
  value[2] = static_cast<uint8_t>(handle + 1);
  value[3] = static_cast<uint8_t>((handle + 1) >> 8);
  memcpy(value + 4, &value_uuid.val.val128, 16);
  return add_attribute(service, handle, uuid16(0x2803), kPropertyRead, value, sizeof value, 0);
}

// Lays the service out from the start handle the stack returns: declaration and value of the
// receive characteristic, the same for the transmit one, then its client configuration. With a
// start handle of 12 these are 13 to 17, the receive value is 14 and the transmit value 16. The
// first status other than 0 is returned, and the app's handles are then left unset.
int32_t ble_usart_echo_app_add_simple_chat_serv(BLEUsartEchoApp* app) {
  rsi_ble_resp_add_serv_t response = {};
  int32_t status = rsi_ble_add_service(uuid128(kServiceUuid), &response);
  if (status != 0) return status;
  const uint16_t h = response.start_handle;
  // The initial value: the text, then zeros up to the fixed block.
  uint8_t value[kValueSize] = {};
  memcpy(value, kInitialValue, sizeof kInitialValue - 1);
  // The client characteristic configuration starts as 0, notifications off; a phone subscribes by
  // writing to it.
  const uint8_t cccd[2] = {0, 0};
  const uuid_t rx = uuid128(kReceiveUuid);
  const uuid_t tx = uuid128(kTransmitUuid);
  void* s = response.serv_handler;
  // A braced list is evaluated from left to right, so the attributes are added in handle order.
  // Every add runs even after one has failed; the loop below then picks out the first error.
  const int32_t steps[] = {
      add_declaration(s, static_cast<uint16_t>(h + 1), kPropertyReadWrite, rx),
      add_attribute(s, static_cast<uint16_t>(h + 2), rx, kPropertyReadWrite, value, sizeof value, 1),
      add_declaration(s, static_cast<uint16_t>(h + 3), kPropertyReadNotify, tx),
      add_attribute(s, static_cast<uint16_t>(h + 4), tx, kPropertyReadNotify, value, sizeof value, 0),
      add_attribute(s, static_cast<uint16_t>(h + 5), uuid16(0x2902), kPropertyReadWrite, cccd, sizeof cccd, 0),
  };
  for (int32_t step : steps) {
    if (step != 0) return step;
  }
  app->ble_att1_val_hndl = static_cast<uint16_t>(h + 2);
  app->ble_att2_val_hndl = static_cast<uint16_t>(h + 4);
  return 0;
}

// ---- the worker ----

bool set_up(BLEUsartEchoApp* app) {
  // Returns false only for steps the tool cannot do without: the boot, the device address, the
  // service and the local name. The caller shuts the processor down in that case. A firmware
  // version that cannot be read is reported and setup goes on.
  sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
  if (status != SL_STATUS_OK) {
    red(app, "Wi-Fi Initialization Failed, Error Code : 0x0x%08lx", status);
    return false;
  }
  tool_notify(app->shell, "Wireless Initialization Success");
  sl_wifi_firmware_version_t version = {};
  status = sl_wifi_get_firmware_version(&version);
  if (status != SL_STATUS_OK) {
    red(app, "Firmware version Failed, Error Code : 0x0x%08lx", status);
  } else {
    ble_tool_notify_firmware_version(app->shell, &version);
  }
  uint8_t address[RSI_DEV_ADDR_LEN] = {};
  int32_t result = rsi_bt_get_local_device_address(address);
  if (result != 0) {
    red(app, "Get local device address failed = 0x%08lx", result);
    return false;
  }
  uint8_t text[18];
  rsi_6byte_dev_address_to_ascii(text, address);
  tool_notify(app->shell, "Local device address %s", text);
  // The position of an argument decides which event a function gets, so the nullptr entries must
  // stay. Registration comes before advertising, so that the first connection already finds its
  // handler.
  rsi_ble_gap_register_callbacks(on_adv_report, on_conn_status, on_disconnect, nullptr, on_phy_update, on_data_length,
                                 on_enhance_conn_status, nullptr, on_conn_update, nullptr);
  rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data);
  // on_write is the eighth argument and on_mtu the twelfth; moving either would bind it to another
  // event.
  rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_write, nullptr,
                                  nullptr, nullptr, on_mtu, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
  // Without its service the tool would echo nothing: that ends it.
  result = ble_usart_echo_app_add_simple_chat_serv(app);
  if (result != 0) {
    red(app, "Failed to add echo service, error code : 0x%08lx", result);
    return false;
  }
  result = rsi_bt_set_local_name(reinterpret_cast<uint8_t*>(const_cast<char*>(kName)));
  if (result != 0) {
    red(app, "Failed to set local name, error code : 0x%08lx", result);
    return false;
  }
  (void)rsi_ble_set_advertise_data(adv_data, sizeof adv_data);
  result = rsi_ble_start_advertising();
  if (result != 0) {
    red(app, "Failed to start advertising, error code : 0x%08lx", result);
  } else {
    tool_notify(app->shell, "Start advertising ... Local Name : %s", kName);
  }
  VEXU_LOG_D(kTag, "Worker Start");
  return true;
}

// Bit 0 of the second byte is bit 8 of the LE feature mask, LE 2M PHY. The answer is only as
// recent as the last remote features event.
bool supports_2m(const BLEUsartEchoApp* app) { return (app->remote_dev_feature.remote_features[1] & 0x01) != 0; }

// Asks for the 2M PHY; a refusal other than 0x4E0C is asked again through
// DataLengthChange, a few times at most.
void request_phy(BLEUsartEchoApp* app) {
  // With two tries left after the connection there are at most three requests. Each retry passes
  // through on_data_length_change, which prints the stored lengths again and sleeps 500 ms first.
  // Kept to this path, a retry never blocks here in a loop.
  int32_t status = rsi_ble_setphy(reinterpret_cast<int8_t*>(app->remote_dev_address), 2, 2, 0);
  if (status == 0) return;
  if (status != kPhyRefused && app->phy_tries > 0) {
    --app->phy_tries;
    flag(app, BLEUsartEchoEvtDataLengthChange);
    return;
  }
  red(app, "Failed to set phy, error code : 0x%08lx", status);
}

// False (after its red line) when the connection parameters cannot be
// requested: the tool cannot go on.
bool on_connected(BLEUsartEchoApp* app) {
  tool_notify(app->shell, "Connected, str_remote_address : %s", app->str_remote_address);
  // One less than kTries because the first request counts as a try: 3 - 1 leaves two repeats.
  app->data_length_tries = kTries - 1;
  app->phy_tries = kTries - 1;
  // A refused MTU exchange is only reported, and the connection goes on with the MTU it has.
  int32_t status = rsi_ble_mtu_exchange_event(app->remote_dev_address, kMtu);
  if (status != 0) red(app, "MTU request cmd failed with error code = 0x%08lx", status);
  if (app->conn_params_updated == 0) {
    // Interval in units of 1.25 ms, supervision timeout in units of 10 ms: 8 asks for exactly 10
    // ms, 2000 for 20 s, with no latency.
    status = rsi_ble_conn_params_update(app->remote_dev_address, 8, 8, 0, 2000);
    if (status != 0) {
      red(app, "Failed to update connection parameters, error code : 0x%08lx", status);
      return false;
    }
  }
  return true;
}

// After a failure nothing more can happen: the processor is shut down and
// the worker only waits for the tool's end.
void stop_after_failure(BLEUsartEchoApp* app) {
  tool_notify(app->shell, TOOL_RED "BLE USART echo stopped after a failure" TOOL_RESET);
  (void)sl_wifi_deinit();
}

void on_disconnected(BLEUsartEchoApp* app) {
  tool_notify(app->shell, "Disconnected, str_remote_address : %s", app->str_remote_address);
  app->device_found = 0;
  app->conn_params_updated = 0;
  // Nothing is asked again of a phone that has gone.
  app->data_length_tries = 0;
  app->phy_tries = 0;
  // A connection ends connectable advertising, so it has to be started again before another phone
  // can find the tool.
  int32_t status = rsi_ble_start_advertising();
  if (status != 0) {
    red(app, "Failed to start advertising, error code : 0x%08lx", status);
  } else {
    tool_notify(app->shell, "Start advertising ... Local Name : %s", kName);
  }
}

void on_features(BLEUsartEchoApp* app) {
  const uint8_t* features = app->remote_dev_feature.remote_features;
  tool_notify(app->shell, "Feature received is 0x%x", features[0]);
  // Bit 5 of the first byte is the data length extension. With it, the PHY is left for later: the
  // data length event that follows leads to request_phy. Without it no such event is to be
  // expected, so the PHY is asked for here at once.
  if ((features[0] & 0x20) != 0) {
    // 251 octets is the largest LE data payload, and 17040 microseconds the largest transmit time
    // the standard allows to be asked for.
    int32_t status = rsi_ble_set_data_len(app->remote_dev_address, 251, 17040);
    if (status != 0) {
      red(app, "Failed to set data length, error code : 0x%08lx", status);
      if (app->data_length_tries > 0) {
        --app->data_length_tries;
        vexu_delay_ms(kRetryPauseMs);
        // Runs this function again from the next wait. The features are still stored, so no new
        // event from the phone is needed; the repeats end when data_length_tries reaches 0.
        flag(app, BLEUsartEchoEvtReceveRemoteFeatures);
      }
    }
  } else if (supports_2m(app)) {
    request_phy(app);
  }
}

void on_data_length_change(BLEUsartEchoApp* app) {
  const rsi_ble_event_data_length_update_t& d = app->data_length_update;
  tool_notify(app->shell, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d", d.MaxTxOctets,
              d.MaxTxTime, d.MaxRxOctets, d.MaxRxTime);
  if (supports_2m(app)) {
    vexu_delay_ms(kPhyPauseMs);
    request_phy(app);
  }
}

void on_mtu_event(BLEUsartEchoApp* app) {
  tool_notify(app->shell, "MTU size received from remote device(%s) is %u", app->str_remote_address,
              app->app_ble_mtu_event.mtu_size);
  int32_t status = rsi_ble_set_wo_resp_notify_buf_info(app->remote_dev_address, 1, 1);
  if (status != 0) {
    red(app, "Failed to set the buffer configuration mode, error: 0x%08lx", status);
  } else {
    tool_notify(app->shell, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                1, 1);
  }
}

void on_write_event(BLEUsartEchoApp* app) {
  rsi_ble_event_write_t& e = app->app_ble_write_event;
  tool_notify(app->shell, "Received packet type = %u", e.pkt_type);
  // The handle arrives low byte first: 0E 00 is 14.
  const uint16_t handle = static_cast<uint16_t>(e.handle[0] | e.handle[1] << 8);
  // Only writes to the receive value are echoed. Others, such as the one that turns notifications
  // on, are answered and otherwise ignored.
  if (handle == app->ble_att1_val_hndl) {
    // The phone's bytes, never more than it wrote and never a control
    // character on the operator's terminal.
    const size_t length = e.length < sizeof e.att_value ? e.length : sizeof e.att_value;
    // One byte more than the largest value, for the terminator ble_tool_printable adds.
    char text[sizeof e.att_value + 1];
    // The cleaned text is for the shell alone. The echo below sends the bytes as the phone wrote
    // them, zeros and control characters included.
    ble_tool_printable(e.att_value, length, text);
    tool_notify(app->shell, "Received data: %s", text);
    (void)rsi_ble_gatt_write_response(app->remote_dev_address, 0);
    (void)rsi_ble_notify_value(app->remote_dev_address, app->ble_att2_val_hndl, static_cast<uint16_t>(length),
                               e.att_value);
  } else {
    (void)rsi_ble_gatt_write_response(app->remote_dev_address, 0);
  }
}

int32_t ble_usart_echo_app_thread_callback(void* context) {
  auto* app = static_cast<BLEUsartEchoApp*>(context);
  // `ready` means the processor is up and events are wanted. It turns false once, on a failure,
  // and is never set again, so recovery takes a new start of the tool.
  bool ready = set_up(app);
  if (!ready) stop_after_failure(app);
  while (!app->exit) {
    // After a failure only Exit can wake the worker, so events still arriving from the callbacks
    // cannot reach a handler that would call the stopped stack.
    const uint32_t mask = ready ? BLEUsartEchoEvtAll : BLEUsartEchoEvtExit;
    uint32_t flags = vexu_thread_flags_wait(mask, VexuFlagWaitAny, VexuWaitForever);
    if ((flags & VexuFlagError) != 0) continue;
    // Flags that come together are handled in the order of these tests, not in that of their
    // arrival. Connected is first, so the tries are refilled before a features or data length
    // handler can use them up.
    if ((flags & BLEUsartEchoEvtConnected) != 0 && !on_connected(app)) {
      // (A stop that came with the connection ends the loop as `exit`.)
      stop_after_failure(app);
      ready = false;
      // Skips the other flags of this wait as well, since their handlers would use the processor
      // just shut down.
      continue;
    }
    if ((flags & BLEUsartEchoEvtDisconnected) != 0) on_disconnected(app);
    if ((flags & BLEUsartEchoEvtReceveRemoteFeatures) != 0) on_features(app);
    if ((flags & BLEUsartEchoEvtDataLengthChange) != 0) on_data_length_change(app);
    if ((flags & BLEUsartEchoEvtPhyUpdateComplete) != 0) {
      tool_notify(app->shell, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", app->app_phy_update_complete.TxPhy,
                  app->app_phy_update_complete.RxPhy);
    }
    if ((flags & BLEUsartEchoEvtConnUpdate) != 0) {
      const rsi_ble_event_conn_update_t& u = app->event_conn_update_complete;
      tool_notify(app->shell,
                  "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
                  "Timeout = %d",
                  u.conn_interval, u.conn_latency, u.timeout);
    }
    if ((flags & BLEUsartEchoEvtMtu) != 0) on_mtu_event(app);
    if ((flags & BLEUsartEchoEvtWrite) != 0) on_write_event(app);
    if ((flags & BLEUsartEchoEvtExit) != 0) break;
  }
  // When `ready` is false, stop_after_failure has already done this, so the shutdown happens once
  // in every run.
  if (ready) (void)sl_wifi_deinit();
  VEXU_LOG_D(kTag, "Worker Stop");
  return 0;
}

void ble_usart_echo_motd(void*) {
  // puts adds the line feed itself, so each string ends in a carriage return to give the terminal
  // a full line end.
  puts("\r\n+-----------------------------+\r");
  puts("| Welcome to BLE USART shell! |\r");
  puts("+-----------------------------+\r\n\r");
  printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n", kName);
}

}  // namespace

extern "C" {

BLEUsartEchoApp* ble_usart_echo_app_start(CliShell* shell) {
  BLEUsartEchoApp* app = ble_tool_worker_app_start(kTag, shell, "BLEUssartEchoAppWorker",
                                                   ble_usart_echo_app_thread_callback, &ble_usart_echo_app_instance);
  // The worker may be running by now. The state was zero-filled and Idle is 0, so this stores the
  // value already there.
  app->state = BLEUsartEchoStateIdle;
  return app;
}

void ble_usart_echo_app_stop(BLEUsartEchoApp* app) {
  // Returns only after the worker has ended, and frees the app; `app` must not be used afterwards.
  ble_tool_worker_app_stop(kTag, app, BLEUsartEchoEvtExit, &ble_usart_echo_app_instance);
}

void ble_usart_echo_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  // The overload without a command list: this tool adds nothing to its nested shell, which is
  // there for the worker's notifications and for leaving.
  ble_tool_run(pipe, ble_usart_echo_motd, "ble_usart", ble_usart_echo_app_start, ble_usart_echo_app_stop);
}

}  // extern "C"
