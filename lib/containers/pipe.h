// Pipe: a two-way byte channel with two ends, Alice's side and Bob's side.
//
// Each side sends into the other side's receiving stream buffer and receives
// from its own. A side can be a thread's standard input and output, can be
// attached to an event loop to get callbacks (data arrived, space freed, the
// other side gone), and is freed on its own: the survivor then sees the pipe
// as broken, and the last side to be freed releases the whole pipe.
//
// Sends and receives block in slices of 100 ticks and look at the pipe's state
// between slices: while the pipe is open a send never returns short and a
// receive returns once all bytes were read; a short count means the pipe
// broke. Bytes buffered before the break are still delivered. A send on a
// broken pipe writes nothing.
//
// Several threads may send on one side: their writes are serialised, each
// call as a whole. One thread receives on a side. Blocking calls are for
// threads; in an interrupt or with interrupts masked a send or receive makes
// one attempt without waiting. Misuse crashes ("vexu_check failed").
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuSemaphore VexuSemaphore;

typedef enum : uint8_t {
  PipeRoleAlice = 0,
  PipeRoleBob = 1,
} PipeRole;

typedef enum {
  PipeStateOpen = 0,
  PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
  size_t capacity;       // bytes the side's receiving buffer holds
  size_t trigger_level;  // see VexuStreamBuffer
} PipeSideReceiveSettings;

typedef struct {
  PipeSide* alices_side;
  PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* side, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* side, void* context);

// Both directions with the same settings.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// Open while both sides exist, Broken once either was freed. Any thread.
PipeState pipe_state(PipeSide* side);
// Frees a detached side; the last side frees the whole pipe.
void pipe_free(PipeSide* side);

// Blocks until all bytes are written or the pipe is broken; returns the count written.
size_t pipe_send(PipeSide* side, const void* data, size_t length);
// Blocks until `length` bytes are read or the pipe is broken and empty;
// returns the count read.
size_t pipe_receive(PipeSide* side, void* data, size_t length);
// Bytes waiting in this side's receiving buffer. Any thread.
size_t pipe_bytes_available(PipeSide* side);
// Free bytes in this side's sending buffer. Any thread.
size_t pipe_spaces_available(PipeSide* side);

// Makes the side the calling thread's standard output and input.
void pipe_install_as_stdio(PipeSide* side);
// Standard-stream callbacks over a side (the context is the side).
void pipe_stdout_cb(const char* data, size_t size, void* context);
size_t pipe_stdin_cb(char* buffer, size_t size, VexuWait timeout, void* context);

// Binds the side to a loop (the loop's owner thread calls these); required
// before the callbacks are set.
void pipe_attach_to_event_loop(PipeSide* side, VexuEventLoop* event_loop);
// Ends every subscription of the side and unbinds it; the callbacks stay stored.
void pipe_detach_from_event_loop(PipeSide* side);
void pipe_set_callback_context(PipeSide* side, void* context);
// `event` holds flags only (VexuEventLoopEventFlagEdge, VexuEventLoopEventFlagOnce;
// 0 for level); a NULL callback ends the subscription.
// Data arrived: the receiving buffer has bytes.
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, VexuEventLoopEvent event);
// Space freed: the sending buffer has room.
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, VexuEventLoopEvent event);
// Broken: the other side was freed.
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, VexuEventLoopEvent event);

// The side's liveness semaphore (count 1 while the pipe is open).
VexuSemaphore* pipe_get_instance_semaphore(PipeSide* side);

VEXU_EXTERN_C_END
