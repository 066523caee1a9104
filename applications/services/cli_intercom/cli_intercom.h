// The system shell over the link: the main processor opens it on channel Cli.
//
// The peer sends Spawn, then its keystrokes as Data messages, and Disconnect
// when it is done; this side answers with the shell's output as Data messages
// of at most 63 bytes and with Disconnect when the connection ends (the peer
// disconnected, the shell exited, a send failed or the link was lost). There
// is at most one shell over the link at a time; a Spawn while one runs breaks
// the protocol and crashes.
//
// Every message is one frame on channel Cli: a header byte (type in bits 7-6,
// data length in bits 5-0) and, for Data, the bytes of the terminal stream.
// The frame's size is exactly length + 1.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  CliIntercomMessageTypeSpawn = 0,       // peer: open the shell
  CliIntercomMessageTypeDisconnect = 1,  // either side: the connection ends
  CliIntercomMessageTypeData = 2,        // either side: bytes of the terminal stream
  // 3 is not a message type.
} CliIntercomMessageType;

// Longest data of one message.
constexpr unsigned CLI_INTERCOM_MAX_DATA_LENGTH = 63u;

// The header byte: type << 6 | length. A type above Data, a length above 63,
// or Spawn (which this side never sends) is "vexu_assert failed".
uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, uint8_t length);
// Splits a header byte. Spawn or Disconnect with a non-zero length is
// "vexu_assert failed"; type 3 is returned as it is, for the caller to reject.
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, uint8_t* length);

// The service thread "CliIntercomSrv": waits for the system command registry
// (record "cli") and the link, then serves shells for the life of the system.
int32_t cli_intercom_srv(void* context);

VEXU_EXTERN_C_END
