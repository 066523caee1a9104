// The chip's worst case of the firmware threads' stacks (the build's stack
// check, scripts/stack-check): the kernel's port reports a task's high-water
// mark from them, so that the stack a task is shown to have left is what it
// has on the chip at least. A task without a figure (the kernel's and the
// SDK's own tasks, or a build without the chip's check) is reported from its
// use of the host stack, halved for the wider host frames: an estimate only.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Reads the figures: lines "NAME<TAB>DECLARED<TAB>WORST" (bytes), '#' starts a
// comment. A file that is not there is no figures; false, with `error`, for a
// line that is not one. Called before the firmware runs (host memory).
bool load_stack_figures(const std::string& path, std::string* error);

// The worst case of task `name` with a stack of `stack_bytes`; 0 when the
// check gave none. Allocates nothing (the CPU holder calls it).
size_t stack_figure(const char* name, size_t stack_bytes);

}  // namespace sim
