// Pipe: two stream buffers crossed between two sides, and two liveness
// semaphores whose Out readiness tells a side's event loop that the other side
// has gone.
#include "containers/pipe.h"

#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread_stdio.h"

namespace {

// The slice in which blocking sends and receives wait before they look at the
// pipe's state again.
constexpr VexuWait kStateCheckPeriodMs = 100;

}  // namespace

// Shared by both sides of one pipe.
struct PipeShared {
  VexuSemaphore* instance_count;       // Alice's liveness: 1 while the pipe is open
  VexuSemaphore* bobs_instance_count;  // Bob's liveness: 1 while the pipe is open
  VexuMutex* state_transition;         // makes the two frees exclusive
  int sides_alive;
};

struct PipeSide {
  PipeRole role;
  PipeShared* shared;
  VexuStreamBuffer* sending;    // the other side's receiving buffer
  VexuStreamBuffer* receiving;  // this side's own
  VexuEventLoop* event_loop;
  void* callback_context;
  PipeSideDataArrivedCallback on_data_arrived;
  PipeSideSpaceFreedCallback on_space_freed;
  PipeSideBrokenCallback on_pipe_broken;
  VexuWait state_check_period;
  // A stream buffer takes one writer at a time; the side's senders (a shell
  // and its command threads share one side) take turns, a whole call each.
  VexuMutex* writer;
};

namespace {

PipeSide* alloc_side(PipeRole role, PipeShared* shared, VexuStreamBuffer* sending, VexuStreamBuffer* receiving) {
  auto* side = static_cast<PipeSide*>(pvPortMalloc(sizeof(PipeSide)));
  side->role = role;
  side->shared = shared;
  side->sending = sending;
  side->receiving = receiving;
  side->state_check_period = vexu_ms_to_ticks(kStateCheckPeriodMs);
  // Recursive, so that a thread that reaches the pipe again while it sends
  // (output of its own output path) cannot lock itself out.
  side->writer = vexu_mutex_alloc(VexuMutexTypeRecursive);
  return side;
}

void release_side(PipeSide* side) {
  vexu_mutex_free(side->writer);
  vPortFree(side);
}

void check_setter(PipeSide* side, VexuEventLoopEvent event) {
  vexu_check(side != NULL);
  vexu_check(side->event_loop != NULL);
  // The setter adds the direction itself.
  vexu_check((event & VexuEventLoopEventMask) == 0);
}

void pipe_receiving_buffer_callback(VexuEventLoopObject* object, void* context) {
  (void)object;
  vexu_assert(context != NULL);
  auto* side = static_cast<PipeSide*>(context);
  if (side->on_data_arrived != nullptr) {
    // stack: calls @pipe-data
    side->on_data_arrived(side, side->callback_context);
  }
}

void pipe_sending_buffer_callback(VexuEventLoopObject* object, void* context) {
  (void)object;
  vexu_assert(context != NULL);
  auto* side = static_cast<PipeSide*>(context);
  if (side->on_space_freed != nullptr) {
    // stack: calls @pipe-space
    side->on_space_freed(side, side->callback_context);
  }
}

void pipe_semaphore_callback(VexuEventLoopObject* object, void* context) {
  (void)object;
  vexu_assert(context != NULL);
  auto* side = static_cast<PipeSide*>(context);
  if (side->on_pipe_broken != nullptr) {
    // stack: calls @pipe-broken
    side->on_pipe_broken(side, side->callback_context);
  }
}

}  // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
  const PipeSideReceiveSettings settings = {capacity, trigger_level};
  return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
  VexuStreamBuffer* bobs_buffer = vexu_stream_buffer_alloc(bob.capacity, bob.trigger_level);
  VexuStreamBuffer* alices_buffer = vexu_stream_buffer_alloc(alice.capacity, alice.trigger_level);

  auto* shared = static_cast<PipeShared*>(pvPortMalloc(sizeof(PipeShared)));
  shared->instance_count = vexu_semaphore_alloc(1, 1);
  shared->bobs_instance_count = vexu_semaphore_alloc(1, 1);
  shared->state_transition = vexu_mutex_alloc(VexuMutexTypeNormal);
  shared->sides_alive = 2;

  PipeSideBundle bundle;
  bundle.alices_side = alloc_side(PipeRoleAlice, shared, bobs_buffer, alices_buffer);
  bundle.bobs_side = alloc_side(PipeRoleBob, shared, alices_buffer, bobs_buffer);
  return bundle;
}

VexuSemaphore* pipe_get_instance_semaphore(PipeSide* side) {
  vexu_check(side != NULL);
  return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

PipeState pipe_state(PipeSide* side) {
  vexu_check(side != NULL);
  return vexu_semaphore_get_count(side->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

void pipe_free(PipeSide* side) {
  vexu_check(side != NULL);
  vexu_check(side->event_loop == NULL);
  PipeShared* shared = side->shared;

  vexu_check(vexu_mutex_acquire(shared->state_transition, VexuWaitForever) == VexuStatusOk);
  // The first free takes both from 1 to 0, which signals the survivor's broken
  // subscription; the second finds both at 0.
  (void)vexu_semaphore_acquire(shared->instance_count, 0);
  (void)vexu_semaphore_acquire(shared->bobs_instance_count, 0);
  shared->sides_alive -= 1;
  const bool last = shared->sides_alive == 0;
  // Given back before it may be deleted: a held mutex is never deleted.
  vexu_check(vexu_mutex_release(shared->state_transition) == VexuStatusOk);

  if (last) {
    // The other side is gone: this side's two buffers are the pipe's only two.
    vexu_stream_buffer_free(side->sending);
    vexu_stream_buffer_free(side->receiving);
    vexu_semaphore_free(shared->instance_count);
    vexu_semaphore_free(shared->bobs_instance_count);
    vexu_mutex_free(shared->state_transition);
    vPortFree(shared);
  }
  release_side(side);
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
  vexu_check(side != NULL);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (vexu_kernel_is_irq_or_masked()) {
    // Nothing could wake a wait here: one attempt with what fits.
    return pipe_state(side) == PipeStateOpen ? vexu_stream_buffer_send(side->sending, bytes, length, 0) : 0;
  }
  vexu_check(vexu_mutex_acquire(side->writer, VexuWaitForever) == VexuStatusOk);
  size_t written = 0;
  // Bytes sent into a broken pipe would never be read: the state is checked
  // before every slice, also the first.
  while (written < length && pipe_state(side) == PipeStateOpen) {
    written += vexu_stream_buffer_send(side->sending, bytes + written, length - written, side->state_check_period);
  }
  (void)vexu_mutex_release(side->writer);
  return written;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
  vexu_check(side != NULL);
  auto* bytes = static_cast<uint8_t*>(data);
  if (vexu_kernel_is_irq_or_masked()) {
    return vexu_stream_buffer_receive(side->receiving, bytes, length, 0);
  }
  size_t read = 0;
  while (read < length) {
    // Once the pipe is broken no byte can arrive: what is buffered is taken
    // without waiting.
    const bool broken = pipe_state(side) == PipeStateBroken;
    const size_t count =
        vexu_stream_buffer_receive(side->receiving, bytes + read, length - read, broken ? 0 : side->state_check_period);
    if (count > 0) {
      read += count;
    } else if (broken || pipe_state(side) == PipeStateBroken) {
      break;
    }
  }
  return read;
}

size_t pipe_bytes_available(PipeSide* side) {
  vexu_check(side != NULL);
  return vexu_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
  vexu_check(side != NULL);
  return vexu_stream_buffer_spaces_available(side->sending);
}

void pipe_stdout_cb(const char* data, size_t size, void* context) {
  vexu_assert(context != NULL);
  (void)pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t pipe_stdin_cb(char* buffer, size_t size, VexuWait timeout, void* context) {
  // Standard input reads without time limit in this system: the timeout is not applied.
  (void)timeout;
  vexu_assert(context != NULL);
  return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

void pipe_install_as_stdio(PipeSide* side) {
  vexu_check(side != NULL);
  // stack: @stdout += pipe_stdout_cb
  vexu_thread_set_stdout_callback(pipe_stdout_cb, side);
  // stack: @stdin += pipe_stdin_cb
  vexu_thread_set_stdin_callback(pipe_stdin_cb, side);
}

// The side's callbacks run on the thread that runs `event_loop`: the code that
// attaches a side names that thread for the stack check.
void pipe_attach_to_event_loop(PipeSide* side, VexuEventLoop* event_loop) {
  vexu_check(side != NULL);
  vexu_check(event_loop != NULL);
  vexu_check(side->event_loop == NULL);
  side->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
  vexu_check(side != NULL);
  vexu_check(side->event_loop != NULL);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, side->receiving);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, side->sending);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, pipe_get_instance_semaphore(side));
  side->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
  vexu_check(side != NULL);
  side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, VexuEventLoopEvent event) {
  check_setter(side, event);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, side->receiving);
  side->on_data_arrived = callback;
  if (callback != nullptr) {
    vexu_event_loop_subscribe_stream_buffer(side->event_loop, side->receiving,
                                            static_cast<VexuEventLoopEvent>(event | VexuEventLoopEventIn),
                                            pipe_receiving_buffer_callback, side);
  }
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, VexuEventLoopEvent event) {
  check_setter(side, event);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, side->sending);
  side->on_space_freed = callback;
  if (callback != nullptr) {
    vexu_event_loop_subscribe_stream_buffer(side->event_loop, side->sending,
                                            static_cast<VexuEventLoopEvent>(event | VexuEventLoopEventOut),
                                            pipe_sending_buffer_callback, side);
  }
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, VexuEventLoopEvent event) {
  check_setter(side, event);
  VexuSemaphore* liveness = pipe_get_instance_semaphore(side);
  vexu_event_loop_maybe_unsubscribe(side->event_loop, liveness);
  side->on_pipe_broken = callback;
  if (callback != nullptr) {
    vexu_event_loop_subscribe_semaphore(side->event_loop, liveness,
                                        static_cast<VexuEventLoopEvent>(event | VexuEventLoopEventOut),
                                        pipe_semaphore_callback, side);
  }
}
