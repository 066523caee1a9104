// The firmware side of the reset: vectors, SystemInit, the firmware's entry.
#pragma once

namespace board {

// Installs the firmware's exception vectors, routes host faults and aborts to
// the firmware's handlers, runs SystemInit and the firmware's entry. Never returns.
[[noreturn]] void run_firmware();

}  // namespace board
