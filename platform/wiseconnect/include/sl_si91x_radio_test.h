/*
 * The network processor's radio test and calibration calls: the transmit
 * test, calibration values (gain offsets, crystal tuning, EVM offsets,
 * frequency offset, pre-distortion), the antenna and the receive-statistics
 * reports. The transmit test and calibration need the transmit-test
 * operating mode (oper_mode 8).
 */
#ifndef SL_SI91X_RADIO_TEST_H
#define SL_SI91X_RADIO_TEST_H

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint16_t enable;
  uint16_t power;  /* dBm, 127 the maximum */
  uint32_t rate;   /* the SDK's rate code */
  uint16_t length; /* bytes a packet */
  uint16_t mode;   /* 0 burst, 1 continuous, 2 continuous wave, 3 and 4 offset waves */
  uint16_t channel;
  uint16_t rate_flags;
  uint16_t channel_bw;
  uint16_t aggr_enable;
  uint16_t reserved;
  uint16_t no_of_pkts;
  uint32_t delay;
  uint8_t er_enable;
  uint8_t bss_color;
  uint8_t ru_index;
} sl_si91x_request_tx_test_info_t;
typedef sl_si91x_request_tx_test_info_t sl_wifi_request_tx_test_info_t;

typedef struct {
  int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;

typedef struct {
  uint8_t target;
  uint8_t reserved0[3];
  uint32_t flags;
  int8_t gain_offset[3];
  int8_t xo_ctune;
  int8_t gain_offset_ch14;
} sl_si91x_calibration_write_t;

typedef struct {
  uint8_t target;
  uint8_t reserved0[3];
  int8_t gain_offset[3];
  int8_t xo_ctune;
  int8_t gain_offset_ch14;
} sl_si91x_calibration_read_t;

typedef struct {
  int8_t evm_offset_val;
  uint8_t evm_index;
} sl_si91x_evm_offset_t;

typedef struct {
  uint8_t target;
  uint32_t flags;
  uint8_t evm_offset_11B;
  uint8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
  uint8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
  uint8_t evm_offset_11N_MCS0;
  uint8_t evm_offset_11N_MCS7;
} sl_si91x_evm_write_t;

typedef struct {
  int8_t dpd_power_index;
} sl_si91x_get_dpd_calib_data_t;

/* Calibration targets and the flags of a calibration write. */
#define SL_SI91X_CALIBRATION_TARGET_FLASH 1
#define SL_SI91X_CALIBRATION_FLAG_DPD 0x100

sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* tx_test_info);
sl_status_t sl_si91x_transmit_test_stop(void);
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* frequency_calibration);
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t calib_write);
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                      sl_si91x_calibration_read_t* calibration_read);
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* evm_offset);
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* evm_write);
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* dpd_calib_data);

typedef enum { SL_WIFI_ANTENNA_INTERNAL = 0, SL_WIFI_ANTENNA_EXTERNAL = 1 } sl_wifi_antenna_t;
sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);

/* A receive-statistics report (event SL_WIFI_STATS_ASYNC_EVENT, delivered to
 * the SL_WIFI_STATS_RESPONSE_EVENTS callback), one per interval. */
#define SL_WIFI_STATS_ASYNC_EVENT ((sl_wifi_event_t)0x20004)
typedef struct __attribute__((packed)) {
  uint16_t tx_pkts;
  uint16_t tx_retries;
  uint16_t crc_pass;
  uint16_t crc_fail;
  uint16_t cca_idle;
  uint16_t rx_retries;
  uint16_t cal_rssi; /* signal as a positive number: -dBm */
  uint16_t reserved[25];
} sl_wifi_async_stats_response_t;

/* Starts the reports on `channel` and returns SL_STATUS_IN_PROGRESS. */
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, uint16_t channel);
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);

#ifdef __cplusplus
}
#endif

#endif /* SL_SI91X_RADIO_TEST_H */
