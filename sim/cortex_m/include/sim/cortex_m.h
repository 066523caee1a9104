// The simulated Cortex-M4F core: the model's own interface, for the board
// process, the other models and the tests. Its seam with the stand-ins in
// platform/ is sim/core.h (included here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/core.h"

namespace sim {

enum class TimeMode { Real, Virtual };

enum class HaltPolicy {
  Stay,  // the core stays halted; the process lives on (a debugger can attach)
  Exit,  // flush the sinks and end the process with halt_exit_code
};

struct CoreConfig {
  TimeMode time_mode = TimeMode::Virtual;
  HaltPolicy halt_policy = HaltPolicy::Exit;
  int halt_exit_code = 3;
  uint32_t core_clock_hz = 180000000u;
  // Virtual time only: when every task waits and nothing is scheduled, wait this
  // long (wall time) for an outside event, then report a stall and halt.
  // 0 waits for ever.
  uint32_t stall_timeout_ms = 0;
};

// Resets the core to its state after reset and makes the calling host thread
// the holder of the CPU (it plays the reset handler and `main`).
void core_reset(const CoreConfig& config);

// True when the calling host thread holds the CPU.
bool holds_cpu();

// ---- interrupts ----
// Marks an exception pending; safe from any host thread. Pended from a timed
// event (schedule_event), the chip would have pended it at the event's due
// time: a late host timer is the host's own time, not the chip's.
void pend(unsigned exception);
// The same, for a model that knows when the chip would have seen the
// interrupt (at due_ns, no later than now): a model thread's own latency in
// raising it is the host's.
void pend_at(unsigned exception, uint64_t due_ns);
bool is_pending(unsigned exception);
// True while the exception's handler runs (also when a more urgent one has
// preempted it).
bool is_active(unsigned exception);
// Whether a peripheral line (exception >= 16) is enabled. System exceptions
// are always enabled.
bool is_enabled(unsigned exception);
uint32_t ipsr();

// ---- faults ----
// Takes a synchronous fault on the calling context (the CPU holder), as the
// core does when an instruction faults: the configurable fault status
// register gains the bits of `cfsr` (they stay set until written back),
// MMFAR (MemManage) or BFAR (BusFault) takes `address` when `cfsr` has the
// address-valid bit (7 or 15), and the handler of `exception`
// (CORE_EXC_HARDFAULT, _MEMMANAGE, _BUSFAULT or _USAGEFAULT) runs in handler
// mode on this thread. A configurable fault that is disabled in SHCSR, or
// that the execution priority masks (PRIMASK set, or a handler of the same or
// a more urgent priority running), escalates to HardFault with HFSR.FORCED
// set. A fault while HardFault or NMI runs is a lockup: the simulation stops.
// Returns only if the handler returns.
void raise_fault(unsigned exception, uint32_t cfsr, uint32_t address);
// Takes the fault a host signal raised in firmware code stands for: SIGSEGV
// and SIGBUS a precise data bus fault at `address` (BFAR valid when the
// address fits 32 bits), SIGILL an undefined instruction, SIGFPE a division
// by zero, any other signal a HardFault. For the signal handler of the
// firmware executable, on the faulting thread.
void raise_fault_for_signal(int signo, uintptr_t address);

// ---- time ----
uint64_t now_ns();
// SysTick interrupts taken so far (with those skipped in virtual time): the
// kernel's tick count, readable by models without asking the firmware.
uint64_t systick_count();
uint32_t core_clock_hz();
void set_core_clock_hz(uint32_t hz);
// Virtual time only: moves time forward, firing every event that falls due.
void advance_ns(uint64_t ns);
// A timed event: fn runs on the CPU holder's thread (at a preemption point,
// or while it waits in WFI) once time reaches due_ns. Returns an
// id for cancel_event. fn must not run firmware code.
uint64_t schedule_event(uint64_t due_ns, std::function<void()> fn);
void cancel_event(uint64_t id);

// ---- the chip's own time ----
// In real time the clock above (now_ns, SysTick, the cycle counter, timed
// events) is the chip's own time. While the CPU runs firmware code it moves
// only by what the chip itself spends: kAccessCostNs a preemption point
// (register access, kernel call); host code in between costs nothing. While
// the CPU waits in WFI it follows the wall clock and never runs ahead of it:
// it first catches up what the host's own overhead cost since the last wait,
// up to kCatchUpNs; anything beyond that (a host that was starved, paused or
// stopped in a debugger) is never caught up. So the clock keeps the wall
// clock's rate while the CPU idles, and a busy host delays the firmware in
// wall time without letting any of its time limits run out. In virtual time
// the chip's time is the clock less what advance_ns skipped.
constexpr uint64_t kAccessCostNs = 100;
constexpr uint64_t kCatchUpNs = 20'000'000;
// A moment on the clock and how far the chip's time lagged behind the host's
// own clock then (the wall clock in real time; the clock itself in virtual
// time, where only advance_ns opens a lag).
struct LagMark {
  uint64_t at_ns = 0;
  uint64_t lag_ns = 0;
};
LagMark lag_mark();
// The host's own share of the time since since_ns, for a line model that
// gives it back: the clock's time from since_ns to `then` (noted later, when
// the model saw that it was held up), plus how much the lag has grown since
// `then`. With from_last_idle, counted from the CPU's last wait in WFI if that
// began later: for what the firmware does after a wait for the outside world,
// which the host's earlier losses did not delay.
uint64_t host_lost_ns(uint64_t since_ns, LagMark then, bool from_last_idle);
// For a model whose register the firmware polls in a loop (a transmitter's
// status while its FIFO is full): the value the firmware has just read stays
// as it is until due_ns on the chip's clock, so each read of the loop until
// then costs the chip its time and nothing else. Called while the model
// serves a read on the CPU holder's thread; once the read returns, the clock
// moves on to due_ns, or to the first timed event due before it, at once
// instead of read by read. Every event due meanwhile fires and an interrupt
// pended is taken, as at any preemption point. In real time the clock still
// never runs ahead of the wall clock: the host waits for it, and an interrupt
// pended meanwhile ends the wait.
void poll_unchanged_until(uint64_t due_ns);
// For tests of the clock: holds the core's lock on the calling host thread
// (never the CPU's holder) for `ns` of wall time, as a starved or stopped host
// holds the CPU's holder off: the holder stops at its next preemption point
// or wake-up, and every model that raises an interrupt waits as well.
void hold_core_off(uint64_t ns);
// True while the CPU waits in WFI.
bool cpu_idle();
// fn runs on the CPU holder's thread, without the core lock, each time the
// CPU is about to wait in WFI (an output sink flushes what it batched).
// Called by the CPU holder (the board's set-up).
void add_idle_hook(std::function<void()> fn);

// ---- the trace port ----
// The core's instrumentation trace (ITM). With a trace file open, stimulus
// port 0 is enabled as a trace probe enables it before the chip leaves reset,
// and each word the firmware writes there becomes a line of the file:
//   T CHIP_NS WALL_NS WORD THREAD
// (the chip's clock, the host's CLOCK_MONOTONIC, the word, the thread that
// holds the CPU, "isr:N" in a handler). Models add lines of their own with
// trace_line. Lines reach the file at least every 50 ms of wall time.
// Without a trace file the port stays disabled. Call before core_reset.
bool trace_open(const std::string& path, std::string* error);
bool trace_on();
// Adds "KIND CHIP_NS WALL_NS TEXT" to the trace file (a model's event).
void trace_line(const char* kind, const std::string& text);

// ---- host activity ----
// In virtual time the clock only jumps ahead while the host side is idle: no
// model or peer outside the firmware has work in flight that the firmware
// would see (bytes on their way, a reply about to be sent, a thread that has
// not acted yet). A source counts in one of two ways:
// - A host thread that plays a peer or a model (a test's main processor, a
//   network model's radio or phone) owns a HostPeer. It is busy from the
//   HostPeer's construction, which the starting thread does so that a thread
//   not yet scheduled already counts, until its destruction, except inside
//   the waits it declares with host_wait_begin/host_wait_end (or HostWait):
//   there it is idle while the awaited descriptor is not ready, since a ready
//   one means the peer is about to act. A peer must declare every wait for
//   the firmware, or the clock stands still until the wait ends.
// - A source without a thread of its own (bytes in a socket, a model's
//   buffer) registers a probe that says whether it has work pending. Probes
//   run on the CPU holder's thread without the core lock; they may take the
//   model's own lock but must not be registered or removed under it.
// The CPU holder is never a peer: it is the one that lets time run.
class HostPeer {
 public:
  HostPeer();
  ~HostPeer();
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;
  // The calling thread plays this peer: its declared waits apply to it.
  void bind();
  struct State;

 private:
  State* state_;
};
// Declares a wait of the calling thread's peer (no effect on a thread that
// plays none): until host_wait_end it is idle while `fd` is not ready for
// `events` (poll's flags); fd < 0 waits for the firmware or another counted
// source and is idle throughout.
void host_wait_begin(int fd = -1, short events = 0);
void host_wait_end();
class HostWait {
 public:
  explicit HostWait(int fd = -1, short events = 0) { host_wait_begin(fd, events); }
  ~HostWait() { host_wait_end(); }
  HostWait(const HostWait&) = delete;
  HostWait& operator=(const HostWait&) = delete;
};
// A probe returns true while its source has work pending.
uint64_t add_host_probe(std::function<bool()> busy);
void remove_host_probe(uint64_t id);
// Called by a probed source when its work is done (or new work came), so that
// an idle CPU looks at the host side again at once instead of at its next
// recheck.
void host_activity_changed();
// True when no peer is busy and no probe reports work.
bool host_idle();

// ---- halt ----
bool halted();
// Called at halt (before a policy exit) to flush output sinks.
void add_halt_flush(std::function<void()> fn);

// ---- register map ----
class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  // `offset` is relative to the block's base; `width` is 1, 2 or 4 bytes.
  virtual uint32_t read(uint32_t offset, unsigned width) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned width) = 0;
};
// Registers a block for [base, base + size). Blocks must not overlap.
void map_registers(uint32_t base, uint32_t size, RegisterBlock* block, const char* name);
void unmap_registers(uint32_t base);

// ---- register file seen by the crash report (zeros unless a test sets them) ----
void set_register_file(const uint32_t (&r0_r11_lr)[13]);
void get_register_file(uint32_t (&r0_r11_lr)[13]);

}  // namespace sim
