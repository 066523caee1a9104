/* The internal trusted storage interface mbedTLS's storage layer calls
 * (psa_its.c implements it), in mbedTLS's own declaration. */
#ifndef FIRMWARE_PSA_INTERNAL_TRUSTED_STORAGE_H
#define FIRMWARE_PSA_INTERNAL_TRUSTED_STORAGE_H

#include "psa_crypto_its.h"

#endif /* FIRMWARE_PSA_INTERNAL_TRUSTED_STORAGE_H */
