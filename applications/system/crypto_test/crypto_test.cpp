// The "crypto_test" tool: runs only once the network processor's start has
// been attempted (record "wifi"), which it holds while its shell is open.
#include "crypto_test/crypto_test.h"

#include <stdio.h>

#include "helpers/crypto_helpers.h"
#include "tool_kit/tool_kit.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/vexu_string.h"

namespace {

constexpr const char* kTag = "CryptoTestApp";

constexpr ToolCommand kCommands[] = {
    {"aes", crypto_aes_command},
    {"ecdsa", crypto_ecdsa_command},
    {"hmac", crypto_hmac_command},
    {"sha", crypto_sha_command},
    {"mbedtls_edsa", crypto_mbedtls_edsa_command},
    {"csr", crypto_csr_command},
};

}  // namespace

extern "C" {

void crypto_test_command(PipeSide* pipe, VexuString* args, void* context) {
  (void)args;
  (void)context;
  ToolShell tool;
  // stack: @shell-motd += crypto_test_motd
  tool_shell_open(&tool, pipe, crypto_test_motd, "crypto_test");
  tool_shell_add_commands(&tool, kCommands, nullptr);
  CryptoTestApp* app = crypto_test_app_start(tool.shell);
  tool_shell_start(&tool);
  tool_shell_join(&tool);
  crypto_test_app_stop(app);
  tool_shell_close(&tool);
}

CryptoTestApp* crypto_test_app_start(CliShell* shell) {
  VEXU_LOG_I(kTag, "Starting");
  tool_nwp_take();
  auto* app = static_cast<CryptoTestApp*>(pvPortMalloc(sizeof(CryptoTestApp)));
  app->msg = vexu_string_alloc();
  app->shell = shell;
  return app;
}

void crypto_test_app_stop(CryptoTestApp* app) {
  vexu_check(app != NULL);
  VEXU_LOG_I(kTag, "Stopping");
  vexu_string_free(app->msg);
  vPortFree(app);
  // The processor was shared, not taken: it stays as it is.
  vexu_record_close("wifi");
}

void crypto_test_motd(void* context) {
  (void)context;
  puts("\r\n+-------------------------------+\r");
  puts("| Welcome to crypto test shell! |\r");
  puts("+-------------------------------+\r\n\r");
}

}  // extern "C"
