// Channel Cli's messages: the header byte and the senders.
#include <string.h>

#include "cli_intercom/cli_intercom.h"
#include "cli_intercom/cli_intercom_private.h"
#include "vexu/core/check.h"

namespace {

// Packs a message type into the top two bits and a payload length into the low six bits of one
// header byte, and splits it again on receipt. A status message is that byte alone, sent through
// the general sender, which adds no header of its own.
constexpr unsigned kTypeShift = 6;
constexpr uint8_t kLengthMask = 0x3F;

}  // namespace

extern "C" {

uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, uint8_t length) {
  vexu_assert(msg_type <= CliIntercomMessageTypeData);
  vexu_assert(length <= CLI_INTERCOM_MAX_DATA_LENGTH);
  // Only the main processor opens a shell.
  vexu_assert(msg_type != CliIntercomMessageTypeSpawn);
  // Type value 2 with length 5 gives 2 * 64 + 5 = 133 (0x85); parsing shifts back to 2 and masks
  // to 5.
  return static_cast<uint8_t>(msg_type << kTypeShift | length);
}

void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, uint8_t* length) {
  vexu_assert(msg_type != nullptr);
  vexu_assert(length != nullptr);
  *msg_type = static_cast<CliIntercomMessageType>(status >> kTypeShift);
  *length = status & kLengthMask;
  if (*msg_type == CliIntercomMessageTypeSpawn || *msg_type == CliIntercomMessageTypeDisconnect) {
    vexu_assert(*length == 0);
  }
}

bool cli_intercom_send_protocol(CliIntercom* instance, const uint8_t* data, size_t size, uint32_t timeout) {
  vexu_assert(instance != nullptr);
  const uint32_t limit = timeout == 0 ? VexuWaitForever : timeout;
  // A partial transfer counts as failure; the caller learns neither how much went out nor gets a
  // retry.
  return intercom_tx(instance->intercom_ch, data, size, limit) == size;
}

bool cli_intercom_send_protocol_status(CliIntercom* instance, CliIntercomMessageType type, uint32_t timeout) {
  // Data always carries its bytes; Spawn is refused by the header itself.
  vexu_assert(type != CliIntercomMessageTypeData);
  const uint8_t status = cli_intercom_construct_status(type, 0);
  return cli_intercom_send_protocol(instance, &status, sizeof status, timeout);
}

}  // extern "C"
