// What the race detector (the ThreadSanitizer build, `make test-tsan`) is
// told about the simulated core and the kernel. Outside that build every
// name here is nothing.
//
// On the chip one CPU runs every task and interrupt. Here each task is a host
// thread, and the CPU passes between them through the core's lock: seen as
// it is, that lock orders all a task has done before whatever the next task
// does, and the detector never sees two tasks race. So on a task's thread
// the simulation's own code (the core and the models: from the core's lock
// or a HostScope on) runs as a second identity of the thread (a fiber of the
// detector). Firmware code hands what it has done to it on the way in (what
// a model does after a register access follows the firmware's writes before
// it) and takes nothing back on the way out. What orders firmware code is
// then what orders it on the chip, told to the detector here:
// - critical sections and interrupt masking are one lock, the mask: taken
//   when the core goes from unmasked to masked, given back when it unmasks;
// - an interrupt runs as an identity of its own (one per exception, on a
//   host stack of its own), which holds the mask while it runs and follows
//   what the models did before they pended it; nothing passes back to the
//   code it interrupted;
// - scheduler suspension is a lock, from the outermost suspension to its
//   resumption;
// - a queue (a semaphore, a mutex), an event group, a stream buffer and a
//   task's notification: a give releases the object, a take acquires it.
// The kernel's own bookkeeping is left out (cmake/tsan_ignore.txt): its
// operations run whole, between preemption points, on the chip as here.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SIM_RACE_DETECTOR 1
#endif
#endif
#ifndef SIM_RACE_DETECTOR
#define SIM_RACE_DETECTOR 0
#endif

#if SIM_RACE_DETECTOR

#ifdef __cplusplus
extern "C" {
#endif
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __tsan_ignore_thread_begin(void);
void __tsan_ignore_thread_end(void);
#ifdef __cplusplus
}
#endif

// What a give of `object` did happens before what follows its take.
#define sim_race_give(object) __tsan_release((void*)(object))
#define sim_race_take(object) __tsan_acquire((void*)(object))
// Accesses the detector does not look at (the kernel's copies into and out
// of its objects, whose order the objects' gives and takes tell).
#define sim_race_unseen_begin() __tsan_ignore_thread_begin()
#define sim_race_unseen_end() __tsan_ignore_thread_end()

#else

#define sim_race_give(object) ((void)(object))
#define sim_race_take(object) ((void)(object))
#define sim_race_unseen_begin() ((void)0)
#define sim_race_unseen_end() ((void)0)

#endif

// Marks a function that may change the identity under its caller: it
// carries no instrumentation of its own (a function's entry and exit must be
// noted by the same identity).
#if SIM_RACE_DETECTOR
#define SIM_RACE_SWITCHES __attribute__((disable_sanitizer_instrumentation))
#else
#define SIM_RACE_SWITCHES
#endif

#ifdef __cplusplus
namespace sim {
namespace race {

// The core's part (sim/cortex_m/race_detector.cpp); each is nothing outside
// the detector's build.
#if SIM_RACE_DETECTOR
// The calling thread enters and leaves the simulation's own code.
void enter_simulation();
void leave_simulation();
// Runs an exception's handler as the exception's own identity.
void run_exception(unsigned exception, void (*handler)(void));
// A model pends an exception: what it did happens before the handler.
void pended(unsigned exception);
// Thread mode's mask (PRIMASK or BASEPRI) changes from `was` to `now`.
void mask_changed(bool was, bool now);
#else
inline void enter_simulation() {}
inline void leave_simulation() {}
inline void run_exception(unsigned, void (*handler)(void)) { handler(); }
inline void pended(unsigned) {}
inline void mask_changed(bool, bool) {}
#endif

}  // namespace race
}  // namespace sim
#endif
