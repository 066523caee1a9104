#include "sl_mbedtls.h"

// mbedTLS joins the build with the crypto services; until then there is no
// platform layer (allocation, threading) to set up.
extern "C" void sl_mbedtls_init(void) {}
