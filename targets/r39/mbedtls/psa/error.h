/* The PSA status codes the storage layer's interface takes: mbedTLS's own. */
#ifndef FIRMWARE_PSA_ERROR_H
#define FIRMWARE_PSA_ERROR_H

#include "psa/crypto_types.h"
#include "psa/crypto_values.h"

#endif /* FIRMWARE_PSA_ERROR_H */
