// The "crypto_test" shell command: a nested shell with self-tests of the
// crypto front end (AES, ECDSA, HMAC, SHA) and of mbedTLS's PSA layer (ECDSA
// with a wrapped key, a certificate signing request).
#pragma once

#include "cli/shell/cli_shell.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

typedef struct {
  VexuString* msg;
  CliShell* shell;
} CryptoTestApp;

void crypto_test_command(PipeSide* pipe, VexuString* args, void* context);
CryptoTestApp* crypto_test_app_start(CliShell* shell);
void crypto_test_app_stop(CryptoTestApp* app);
void crypto_test_motd(void* context);

VEXU_EXTERN_C_END
