/*
 * The BLE calls of the SDK: GAP (identity, advertising, accept list,
 * privacy), the security manager, the local GATT server, and the callback
 * tables through which the network processor's BLE events reach the
 * application.
 *
 * Every call returns 0 on success and a non-zero status otherwise; before the
 * network processor has been started with BLE (sl_wifi_init with a coex mode
 * that includes BLE), every call fails with SL_STATUS_NOT_INITIALIZED.
 * Callbacks run on the SDK's event thread "si91x_async_rx_event", never on the
 * caller's thread; a NULL slot is never called.
 *
 * Addresses are 6 bytes, least significant byte first. Event records are the
 * processor's own wire layouts.
 */
#ifndef RSI_BLE_APIS_H
#define RSI_BLE_APIS_H

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_DEV_ADDR_LEN 6
#define RSI_BLE_MAX_DATA_LEN 240    /* bytes of one attribute value handed over */
#define RSI_BLE_MAX_ADV_DATA_LEN 31 /* advertising payload */

/* Address types. */
#define LE_PUBLIC_ADDRESS 0x00
#define LE_RANDOM_ADDRESS 0x01
#define LE_RESOLVABLE_PUBLIC_ADDRESS 0x02
#define LE_RESOLVABLE_RANDOM_ADDRESS 0x03

/* ATT errors a server may answer a write with. */
#define RSI_BLE_ATT_ERR_INVALID_HANDLE 0x01
#define RSI_BLE_ATT_ERR_READ_NOT_PERMITTED 0x02
#define RSI_BLE_ATT_ERR_WRITE_NOT_PERMITTED 0x03
#define RSI_BLE_ATT_ERR_UNLIKELY 0x0E
#define RSI_BLE_ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH 0x0D
/* ATT opcode of a write request. */
#define RSI_BLE_ATT_OPCODE_WRITE_REQUEST 0x12

/* Statuses of the BLE calls besides the common ones. */
#define RSI_ERROR_BLE_NO_CONNECTION ((int32_t)0x4E0C)      /* no phone with that address is connected */
#define RSI_ERROR_BLE_INVALID_PARAM ((int32_t)0x4E12)      /* a value out of range */
#define RSI_ERROR_BLE_ATT_INVALID_HANDLE ((int32_t)0x4A01) /* no attribute at that handle */
#define RSI_ERROR_BLE_INVALID_LENGTH ((int32_t)0x4A0D)     /* longer than the connection carries */
#define RSI_ERROR_BLE_NOTHING_PENDING ((int32_t)0x4E60)    /* no write or indication waits for this answer */
#define RSI_ERROR_BLE_BUSY ((int32_t)0x4E61)               /* an indication is still unconfirmed */
#define RSI_ERROR_BLE_DISALLOWED ((int32_t)0x4E0D) /* not in the present state (e.g. advertising while connected) */
#define RSI_ERROR_BLE_LIST_FULL ((int32_t)0x4E07)  /* accept or resolving list full */

/* ---- UUIDs ---- */

typedef struct {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} uuid128_t;

typedef struct {
  uint8_t size; /* 2 or 16 */
  uint8_t reserved[3];
  union {
    uint16_t val16;
    uint32_t val32;
    uuid128_t val128;
  } val;
} uuid_t;

/* ---- GATT server records ---- */

typedef struct {
  void* serv_handler;
  uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

typedef struct {
  void* serv_handler;
  uint16_t handle;
  uint16_t config_bitmap;
  uuid_t att_uuid;
  uint8_t property;
  uint16_t data_len;
  uint8_t data[RSI_BLE_MAX_DATA_LEN];
} rsi_ble_req_add_att_t;

typedef struct {
  uint16_t handle;
  uint16_t data_len;
  uint8_t data[RSI_BLE_MAX_DATA_LEN];
} rsi_ble_resp_local_att_value_t;

/* ---- advertising ---- */

typedef struct {
  uint8_t status; /* 1 start */
  uint8_t adv_type;
  uint8_t filter_type;
  uint8_t direct_addr_type;
  uint8_t direct_addr[RSI_DEV_ADDR_LEN];
  uint16_t adv_int_min;
  uint16_t adv_int_max;
  uint8_t own_addr_type;
  uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

/* ---- event records ---- */

typedef struct {
  uint8_t report_type;
  uint8_t dev_addr_type;
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t adv_data_len;
  uint8_t adv_data[RSI_BLE_MAX_ADV_DATA_LEN];
  int8_t rssi;
} rsi_ble_event_adv_report_t;

typedef struct {
  uint8_t dev_addr_type;
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t status;
} rsi_ble_event_conn_status_t;

typedef struct {
  uint8_t dev_addr_type; /* of dev_addr: the identity when the stack resolved the phone's address */
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t local_resolvlable_addr[RSI_DEV_ADDR_LEN];
  uint8_t peer_resolvlable_addr[RSI_DEV_ADDR_LEN]; /* the phone's private address as seen, or zeros */
  uint8_t role;
  uint16_t conn_interval;
  uint16_t conn_latency;
  uint16_t supervision_timeout;
  uint8_t master_clock_accuracy;
  uint16_t status;
} rsi_ble_event_enhance_conn_status_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t TxPhy;
  uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t MaxTxOctets;
  uint16_t MaxTxTime;
  uint16_t MaxRxOctets;
  uint16_t MaxRxTime;
  uint8_t remote_dev_addr_type;
} rsi_ble_event_data_length_update_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t conn_interval;
  uint16_t conn_latency;
  uint16_t timeout;
} rsi_ble_event_conn_update_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t conn_interval_min;
  uint16_t conn_interval_max;
  uint16_t conn_latency;
  uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t avilable_buf_count;
} rsi_ble_event_le_dev_buf_ind_t;

typedef struct {
  uint8_t event_type;
  uint8_t dev_addr_type;
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t directed_addr_type;
  uint8_t directed_dev_addr[RSI_DEV_ADDR_LEN];
  int8_t rssi;
} rsi_ble_event_directedadv_report_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t mtu_size;
} rsi_ble_event_mtu_t;

/* A phone's write (pkt_type 2 a write request, 1 a write command) or a
 * notification or indication received as a client (3, 4). 251 bytes. */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t handle[2];
  uint8_t length;
  uint8_t pkt_type;
  uint8_t att_value[241];
} rsi_ble_event_write_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t handle[2];
  uint8_t offset[2];
  uint8_t length;
  uint8_t att_value[RSI_BLE_MAX_DATA_LEN];
} rsi_ble_event_prepare_write_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t exeflag;
} rsi_ble_execute_write_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t handle[2];
  uint8_t error[2];
} rsi_ble_event_error_resp_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

/* GATT client results (this device never acts as a client; the slots exist
 * for completeness of the table). */
typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t num_of_services;
} rsi_ble_event_gatt_client_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t io_cap;
  uint8_t oob_data;
  uint8_t auth_req;
  uint8_t min_req_key_size;
  uint8_t ini_key_distribution;
  uint8_t rsp_key_distribution;
} rsi_bt_event_smp_resp_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_passkey_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint32_t passkey;
} rsi_bt_event_smp_passkey_display_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t enabled;
  uint8_t sc_enable;
  uint16_t localediv;
  uint8_t localrand[8];
  uint8_t localltk[16];
  uint8_t dev_addr_type;
} rsi_bt_event_encryption_enabled_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint16_t localediv;
  uint8_t localrand[8];
  uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t local_irk[16];
  uint8_t remote_irk[16];
  uint16_t remote_ediv;
  uint8_t remote_rand[16];
  uint8_t remote_ltk[16];
  uint8_t Identity_addr_type;
  uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
  uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint8_t scmethod;
} rsi_bt_event_sc_method_t;

typedef struct {
  uint8_t dev_addr[RSI_DEV_ADDR_LEN];
  uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

/* ---- callbacks ---- */

/* GAP */
typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* event);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* event);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* event, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_disconnect_t* event);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* event);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* event);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* event);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* event);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* event, uint16_t resp_status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(rsi_ble_event_remote_conn_param_req_t* event, uint16_t status);
/* GAP, extended */
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* event);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* event);
/* SMP */
typedef void (*rsi_bt_on_smp_request_t)(rsi_bt_event_smp_req_t* event);
typedef void (*rsi_bt_on_smp_response_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* event);
typedef void (*rsi_bt_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_display_t* event);
typedef void (*rsi_bt_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* event);
typedef void (*rsi_bt_on_encrypt_started_t)(uint16_t status, rsi_bt_event_encryption_enabled_t* event);
typedef void (*rsi_bt_on_sc_passkey_t)(rsi_bt_event_sc_passkey_t* event);
typedef void (*rsi_bt_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* event);
typedef void (*rsi_bt_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* event);
typedef void (*rsi_bt_on_cli_smp_response_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_sc_method_t)(rsi_bt_event_sc_method_t* event);
/* GATT */
typedef void (*rsi_ble_on_gatt_client_event_t)(uint16_t resp_status, rsi_ble_event_gatt_client_t* event);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* event);
typedef void (*rsi_ble_on_gatt_prepare_write_event_t)(uint16_t event_id, rsi_ble_event_prepare_write_t* event);
typedef void (*rsi_ble_on_execute_write_event_t)(uint16_t event_id, rsi_ble_execute_write_t* event);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* event);
typedef void (*rsi_ble_on_gatt_error_resp_t)(uint16_t event_status, rsi_ble_event_error_resp_t* event);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t resp_status, rsi_ble_set_att_resp_t* event);

/* ---- registration (positional, every slot may be NULL) ---- */

void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t ble_on_adv_report_event,
                                    rsi_ble_on_connect_t ble_on_conn_status_event,
                                    rsi_ble_on_disconnect_t ble_on_disconnect_event,
                                    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
                                    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
                                    rsi_ble_on_data_length_update_t rsi_ble_on_data_length_update_event,
                                    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
                                    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
                                    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
                                    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event);

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                             rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event);

void rsi_ble_smp_register_callbacks(
    rsi_bt_on_smp_request_t bt_on_smp_request_event, rsi_bt_on_smp_response_t bt_on_smp_response_event,
    rsi_bt_on_smp_passkey_t bt_on_smp_passkey_event, rsi_bt_on_smp_failed_t bt_on_smp_failed_event,
    rsi_bt_on_encrypt_started_t bt_on_encrypt_started_event,
    rsi_bt_on_smp_passkey_display_t bt_on_smp_passkey_display_event, rsi_bt_on_sc_passkey_t bt_on_sc_passkey_event,
    rsi_bt_on_le_ltk_req_event_t bt_on_le_ltk_req_event, rsi_bt_on_le_security_keys_t bt_on_le_security_keys_event,
    rsi_bt_on_cli_smp_response_t bt_on_cli_smp_response_event, rsi_bt_on_sc_method_t bt_on_sc_method_event);

void rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_client_event_t ble_on_profiles_list_resp, rsi_ble_on_gatt_client_event_t ble_on_profile_resp,
    rsi_ble_on_gatt_client_event_t ble_on_char_services_resp, rsi_ble_on_gatt_client_event_t ble_on_inc_services_resp,
    rsi_ble_on_gatt_client_event_t ble_on_att_desc_resp, rsi_ble_on_gatt_client_event_t ble_on_read_resp,
    rsi_ble_on_gatt_client_event_t ble_on_write_resp, rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
    rsi_ble_on_gatt_prepare_write_event_t ble_on_gatt_prepare_write_event,
    rsi_ble_on_execute_write_event_t ble_on_execute_write_event, rsi_ble_on_gatt_client_event_t ble_on_read_req_event,
    rsi_ble_on_mtu_event_t ble_on_mtu_event, rsi_ble_on_gatt_error_resp_t ble_on_gatt_error_resp_event,
    rsi_ble_on_gatt_client_event_t ble_on_gatt_desc_val_event,
    rsi_ble_on_gatt_client_event_t ble_on_profiles_list_event,
    rsi_ble_on_gatt_client_event_t ble_on_profile_by_uuid_event,
    rsi_ble_on_gatt_client_event_t ble_on_read_by_char_services_event,
    rsi_ble_on_gatt_client_event_t ble_on_read_by_inc_services_event,
    rsi_ble_on_gatt_client_event_t ble_on_read_att_value_event, rsi_ble_on_gatt_client_event_t ble_on_read_resp_event,
    rsi_ble_on_gatt_client_event_t ble_on_write_resp_event,
    rsi_ble_on_event_indication_confirmation_t ble_on_indicate_confirmation_event,
    rsi_ble_on_gatt_client_event_t ble_on_prepare_write_resp_event);

/* ---- GAP ---- */

int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr);
int32_t rsi_ble_set_advertise_data(uint8_t* data, uint16_t data_len);
int32_t rsi_ble_start_advertising_with_values(void* rsi_ble_adv);
int32_t rsi_ble_stop_advertising(void);
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_addto_acceptlist(int8_t* dev_address, uint8_t dev_addr_type);
int32_t rsi_ble_disconnect(int8_t* dev_addr);

/* ---- privacy ---- */

int32_t rsi_ble_set_local_irk_value(uint8_t* l_irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* resp);
/* process_type 1 adds an entry, 2 removes one, 3 clears the list. */
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, uint8_t* remote_dev_address,
                           uint8_t* peer_irk, uint8_t* local_irk);
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, uint8_t* remote_dev_address, uint8_t privacy_mode);

/* ---- security manager ---- */

int32_t rsi_ble_smp_pair_response(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
/* reply_type bit 0: positive reply with `localltk` (16 bytes); 0 with NULL: negative reply. */
int32_t rsi_ble_ltk_req_reply(uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* localltk);

/* ---- GATT server ---- */

int32_t rsi_ble_add_service(uuid_t serv_uuid, rsi_ble_resp_add_serv_t* p_resp_serv);
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p_attribute);
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* p_resp_local_att_val);
/* Stores the value; a connected phone that has enabled notifications on it is
 * notified (at most the connection's MTU - 3 bytes). */
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* p_data);
/* Indicates to the phone; the confirmation arrives through the indication
 * confirmation callback. One indication at a time. */
int32_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* p_data);
int32_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);
/* Answers the phone's pending write request (type 0: a write response). */
int32_t rsi_ble_gatt_write_response(uint8_t* dev_addr, uint8_t type);
/* Answers the phone's pending request with an ATT error. */
int32_t rsi_ble_att_error_response(uint8_t* dev_addr, uint16_t handle, uint8_t opcode, uint8_t error_code);
int32_t rsi_ble_set_wo_resp_notify_buf_info(uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt);

/* ---- plain advertising, link control and notifications ---- */

#define RSI_ERROR_BLE_UNSUPPORTED_REMOTE_FEATURE ((int32_t)0x4E1A) /* the phone does not support it */

/* Advertising with the stack's default parameters: connectable undirected,
 * interval 0x100-0x200, all three channels, the public address. */
int32_t rsi_ble_start_advertising(void);
/* At most 31 bytes, sent to phones that scan actively. */
int32_t rsi_ble_set_scan_response_data(uint8_t* data, uint8_t data_len);
/* Bit 0 advertising, bit 1 scanning, bit 2 initiating, bit 3 connected. */
int32_t rsi_ble_get_device_state(uint8_t* resp);
/* Asks the phone for an MTU of `mtu_size` (23 to 517); the agreed MTU arrives
 * through the MTU callback. */
int32_t rsi_ble_mtu_exchange_event(uint8_t* dev_addr, uint8_t mtu_size);
/* Interval in units of 1.25 ms (6 to 3200), latency in intervals (at most
 * 499), supervision time-out in units of 10 ms (10 to 3200); the outcome
 * arrives through the connection-update callback. */
int32_t rsi_ble_conn_params_update(uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int, uint16_t latency,
                                   uint16_t timeout);
/* Octets 27 to 251, time 328 to 17040 us; needs a phone with data length
 * extension. The outcome arrives through the data-length callback. */
int32_t rsi_ble_set_data_len(uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time);
/* PHY bits: 1 1M, 2 2M, 4 coded; the outcome (PHY codes 1 1M, 2 2M, 3 coded)
 * arrives through the PHY-update callback. */
int32_t rsi_ble_setphy(int8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
/* Notifies the connected phone (at most the connection's MTU - 3 bytes); no
 * answer is awaited. */
int32_t rsi_ble_notify_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data);

/* ---- packet error rate and direct test modes ---- */

/* The PER transmit command record (cmd_ix 0x13). Multi-byte fields are
 * little-endian byte arrays. */
typedef struct {
  uint8_t cmd_ix;
  uint8_t transmit_enable;
  uint8_t access_addr[4];
  uint8_t phy_rate; /* 1 1M, 2 2M, 4 125K coded, 8 500K coded */
  uint8_t rx_chnl_num;
  uint8_t tx_chnl_num;
  uint8_t scrambler_seed;
  uint8_t le_chnl_type;
  uint8_t freq_hop_en;
  uint8_t ant_sel;
  uint8_t pll_mode;
  uint8_t rf_type;
  uint8_t rf_chain;
  uint8_t pkt_len[2];
  uint8_t payload_type;
  uint8_t tx_power;
  uint8_t transmit_mode; /* 0 burst, 1 continuous, 2 continuous wave */
  uint8_t inter_pkt_gap;
  uint8_t num_pkts[4]; /* 0: without end */
} rsi_ble_per_transmit_t;

/* The PER receive command record (cmd_ix 0x14). */
typedef struct {
  uint8_t cmd_ix;
  uint8_t receive_enable;
  uint8_t access_addr[4];
  uint8_t ext_data_len_indication;
  uint8_t phy_rate;
  uint8_t rx_chnl_num;
  uint8_t tx_chnl_num;
  uint8_t scrambler_seed;
  uint8_t le_chnl_type;
  uint8_t loop_back_mode;
  uint8_t freq_hop_en;
  uint8_t ant_sel;
  uint8_t duty_cycling_en;
  uint8_t pll_mode;
  uint8_t rf_type;
  uint8_t rf_chain;
} rsi_ble_per_receive_t;

/* Counters of the running (or last) PER test, since its start. */
typedef struct {
  uint16_t crc_fail_cnt;
  uint16_t crc_pass_cnt;
  uint16_t tx_abort_cnt;
  uint16_t rx_drop_cnt;
  uint16_t rx_cca_idle_cnt;
  uint16_t rx_start_idle_cnt;
  uint16_t rx_abrt_cnt;
  uint16_t tx_dones;
  int8_t rssi;
  uint16_t id_pkts_rcvd;
} rsi_bt_per_stats_t;

/* Starts (enable 1) or stops (enable 0) a PER test; one test at a time. */
int32_t rsi_ble_per_transmit(rsi_ble_per_transmit_t* rsi_ble_per_tx);
int32_t rsi_ble_per_receive(rsi_ble_per_receive_t* rsi_ble_per_rx);
/* `cmd_type` 8 reads the BLE PER counters. */
int32_t rsi_bt_per_stats(uint8_t cmd_type, rsi_bt_per_stats_t* per_stats);

/* Direct test mode: channel 0 to 39, PHY 1 1M, 2 2M, 3 coded S8, 4 coded S2,
 * length 0 to 251, payload pattern 0 to 7; rx modulation index 0 or 1. The
 * end reports the packets received (0 after a transmit test). */
int32_t rsi_ble_tx_test_mode(uint8_t tx_rx_channel, uint8_t phy, uint8_t tx_len, uint8_t mode);
int32_t rsi_ble_rx_test_mode(uint8_t rx_channel, uint8_t phy, uint8_t modulation);
int32_t rsi_ble_end_test_mode(uint16_t* num_of_pkts);

#ifdef __cplusplus
}
#endif

#endif /* RSI_BLE_APIS_H */
