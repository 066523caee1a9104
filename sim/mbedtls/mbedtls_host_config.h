/*
 * mbedTLS's host build, for the models, the host tools and the end-to-end
 * tests' checks: the firmware's modules (its configuration, read here from
 * the target's folder, MBEDTLS_FIRMWARE_CONFIG_FILE, set by the build), with
 * the C library's allocator and POSIX mutexes, and PSA keys in memory only.
 * Its names are its own (mbedtls_host_names.h, generated: every mbedtls_ and
 * psa_ name that is not a macro, with the prefix host_), so the firmware
 * executable links it beside the firmware's build, whose allocations stay in
 * the firmware heap.
 */
#ifndef MBEDTLS_HOST_CONFIG_H
#define MBEDTLS_HOST_CONFIG_H

#include "mbedtls_host_names.h"

#include MBEDTLS_FIRMWARE_CONFIG_FILE

/* The C library's allocator and POSIX mutexes instead of the firmware's. */
#undef MBEDTLS_PLATFORM_MEMORY
#undef MBEDTLS_THREADING_ALT
#define MBEDTLS_THREADING_PTHREAD

/* No network processor's keys and no key storage on the host. */
#undef MBEDTLS_PSA_CRYPTO_SE_C
#undef MBEDTLS_PSA_CRYPTO_STORAGE_C

#endif /* MBEDTLS_HOST_CONFIG_H */
