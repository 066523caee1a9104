// The crypto self-test's commands and their print and check routines.
#pragma once

#include <stdint.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

// The tag, every byte as two hexadecimal digits, CR LF.
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length);
// The tag, every non-zero byte as a character and every zero byte as "[00]", CR LF.
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length);
// The green "<tag> mode success" or red "<tag> mode failed" line of the digest
// tests; returns `ok`.
bool crypto_common_print_verdict(const char* tag, bool ok);
// A key wrap the engine refused is a failure of the test, not of the
// device: the red line "Failed to wrap key" for a false `ok`; returns `ok`.
// The cases of the wrapped key then run on the buffer as it is, and fail.
bool crypto_common_wrap_result(bool ok);
// `success` for status 0, else `failure_format` with the status as "%08lX".
void crypto_common_print_status(int32_t status, const char* success, const char* failure_format);
#define CRYPTO_PSA_INIT_SUCCESS "\033[32mPSA crypto library initialization Success\r\n\033[0m"
#define CRYPTO_PSA_INIT_FAILURE "\033[31mPSA crypto library initialization failed with error: 0x%08lX\r\n\033[0m"
#define CRYPTO_IMPORT_SUCCESS "\033[32mImport Key success\r\n\033[0m"
#define CRYPTO_IMPORT_FAILURE "\033[31mImport Key failed with error: status 0x%08lX\r\n\033[0m"

void crypto_aes_command(PipeSide* pipe, VexuString* args, void* context);
void crypto_aes_test_custom_size_key(uint32_t key_size);
bool crypto_aes_check(const char* tag, uint8_t* encrypted_buffer, uint8_t* decrypted_buffer);

void crypto_ecdsa_command(PipeSide* pipe, VexuString* args, void* context);

void crypto_hmac_command(PipeSide* pipe, VexuString* args, void* context);
bool crypto_hmac_check(const char* tag, const uint8_t* digest, const uint8_t* expected, uint16_t length);

void crypto_sha_command(PipeSide* pipe, VexuString* args, void* context);
bool crypto_sha_check(const char* tag, const uint8_t* digest, const uint8_t* expected, uint16_t length);

void crypto_mbedtls_edsa_command(PipeSide* pipe, VexuString* args, void* context);
void crypto_mbedtls_edsa_wrap(uint8_t* key, size_t key_size, uint8_t* wrapped_key);

void crypto_csr_command(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
