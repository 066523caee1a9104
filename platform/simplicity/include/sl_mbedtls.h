// The Simplicity SDK's set-up of mbedTLS's platform layer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif
