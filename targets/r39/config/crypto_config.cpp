#include "config/crypto_config.h"

// The AES-128 example key of NIST SP 800-38A (Appendix F), as 32-bit words.
const uint32_t crypto_config_trng_key[4] = {0x16157e2b, 0xa6d2ae28, 0x8815f7ab, 0x3c4fcf09};
