// mainproc's commands for the device's I/O: `input` (its input events as they
// come), `lights` (status-light commands) and `info` (the device information
// sent at link-up).
#pragma once

#include "arguments.h"

namespace mainproc {

int run_input(const Arguments& args);
int run_lights(const Arguments& args);
int run_info(const Arguments& args);

}  // namespace mainproc
