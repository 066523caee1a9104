/* Status codes of the SDK's calls (0 is success). */
#ifndef SL_STATUS_H
#define SL_STATUS_H

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)  /* the network processor is not started */
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62) /* ask the TRNG again */
#define SL_STATUS_SI91X_FLASH_FAILURE ((sl_status_t)0x10035)

#endif /* SL_STATUS_H */
