// The commissioner's messages on the stack's thread: PASE, the simulated
// operational session, and the interaction model's invoke, read and write.
//
// Interaction messages (opcode, session id, TLV structure):
//   InvokeRequest  0x08 {0 endpoint, 1 cluster, 2 command, 3 fields {...}}
//   InvokeResponse 0x09 {0 status, 1 response fields {...}}
//   ReadRequest    0x02 {0 endpoint, 1 cluster, 2 attribute}
//   ReportData     0x05 {0 status, 1 data version, 2 value}
//   ReadRequest    0x02 {0 endpoint, 1 cluster, 3 event, 4 lowest event number (optional)}: an event read
//   ReportData     0x05 {0 status, 3 events [{0 number, 1 priority, 2 system time ms, 3 endpoint,
//                        4 cluster, 5 event, 6 fields {...}}, ...]}, oldest first
//   WriteRequest   0x06 {0 endpoint, 1 cluster, 2 attribute, 3 value}
//   WriteResponse  0x07 {0 status}
//   OperationalSessionRequest 0x30 {0 fabric id}: a session of the fabric's
//   administrator (the simulation has no certificates: the fabric id stands
//   for them), answered with a StatusReport {0 status, 1 code, 2 session id}.
// A request outside a session is answered with UnsupportedAccess.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {
namespace app {

enum MsgType : uint8_t {
  ReadRequest = 0x02,
  ReportData = 0x05,
  WriteRequest = 0x06,
  WriteResponse = 0x07,
  InvokeRequest = 0x08,
  InvokeResponse = 0x09,
  OperationalSessionRequest = 0x30,
};

// Handles one message and answers it through the controller seam.
void HandleControllerMessage(const uint8_t* data, size_t size);
// The same, with the answer into `out` (its length returned); for tests.
size_t ProcessControllerMessage(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

}  // namespace app
}  // namespace chip
