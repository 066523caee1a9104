/*
 * The PSA driver of the network processor's key location: a volatile key
 * pair imported there is the engine's wrapped form of the private key, kept
 * as given, and signing with it runs on the engine. Verification takes the
 * public key in local storage.
 */
#ifndef SL_SI91X_PSA_DRIVER_H
#define SL_SI91X_PSA_DRIVER_H

#include <stdint.h>

#include "sl_si91x_crypto.h"
#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_PSA_KEY_LOCATION 1

/* Registers the driver with mbedTLS's PSA layer; call before psa_crypto_init.
 * `wrap_iv` is the IV the imported keys were wrapped with. Registering again
 * is a no-op. */
sl_status_t sl_si91x_psa_driver_register(const uint8_t wrap_iv[SL_SI91X_IV_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* SL_SI91X_PSA_DRIVER_H */
