/* Status codes of the SDK's calls (0 is success). */
#ifndef SL_STATUS_H
#define SL_STATUS_H

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002) /* not in this state or operating mode */
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)   /* started; the result follows as an event */
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_BUSY ((sl_status_t)0x0004)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011) /* the network processor is not started */
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62) /* ask the TRNG again */
#define SL_STATUS_SI91X_FLASH_FAILURE ((sl_status_t)0x10035)
/* Wi-Fi statuses of the network processor. */
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)     /* no scan in this state */
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)           /* no network of that name */
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10008) /* wrong passphrase */
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10028)     /* the network asks another security */
#define SL_STATUS_SI91X_NOT_CONNECTED ((sl_status_t)0x10010)         /* the station is not joined */
#define SL_STATUS_SI91X_TX_REFUSED ((sl_status_t)0x10040)            /* no room for the frame */

#endif /* SL_STATUS_H */
