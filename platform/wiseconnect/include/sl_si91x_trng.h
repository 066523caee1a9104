/* The network processor's true random number generator. */
#ifndef SL_SI91X_TRNG_H
#define SL_SI91X_TRNG_H

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

sl_status_t sl_si91x_trng_entropy(void);
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
/* SL_STATUS_TRNG_DUPLICATE_ENTROPY asks the caller to try again. */
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length);

#ifdef __cplusplus
}
#endif

#endif /* SL_SI91X_TRNG_H */
