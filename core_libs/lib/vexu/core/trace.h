// Trace points: marks on the core's instrumentation trace (ITM stimulus
// port 0), so that a trace probe follows a request through the system with
// the chip's own timestamps. One 32-bit word a mark: the point in the top
// byte, a value (a channel, a byte count) in the low 24 bits.
//
// Marks are written only when a probe enabled the port before the system
// started; otherwise a trace point costs one test of a flag.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  // The link's receive DMA completed a frame (value: none; in the handler).
  VexuTraceLinkRxFrameDone = 1,
  // The receive thread hands a frame to its channel's callback (value: channel).
  VexuTraceLinkRxDispatch = 2,
  // The channel's callback returned (value: channel).
  VexuTraceLinkRxDispatched = 3,
  // A sender asks for the transmit gate (value: channel).
  VexuTraceLinkTxGateWait = 4,
  // The sender holds the gate and builds its frame (value: channel).
  VexuTraceLinkTxGateTaken = 5,
  // The frame's transmit DMA starts (value: channel).
  VexuTraceLinkTxStart = 6,
  // The frame's last byte left (value: channel).
  VexuTraceLinkTxDone = 7,
  // The shell service put typed bytes into the shell's pipe (value: bytes).
  VexuTraceCliToShell = 8,
  // The shell starts a command line (value: none).
  VexuTraceShellCommand = 9,
  // The shell printed its prompt after a command (value: none).
  VexuTraceShellPrompt = 10,
  // The shell service's transmit worker took output from the pipe (value: bytes).
  VexuTraceCliOutput = 11,
} VexuTracePoint;

void vexu_trace_mark(VexuTracePoint point, uint32_t value);

VEXU_EXTERN_C_END
