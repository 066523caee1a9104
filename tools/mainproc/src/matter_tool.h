// mainproc's `matter` command: the device's Matter side started and watched.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "mainproc/link.h"

namespace mainproc {

// Starts the Matter side (Initialization with `hardware_version` and
// `hardware_string`), runs `words` as commands, then one a line from standard
// input until its end or `quit`, printing the device's frames as they come
// (pairing codes with the QR code drawn).
int run_matter_tool(Link& link, const std::vector<std::string>& words, const std::atomic<bool>& quit, Millis timeout,
                    uint8_t hardware_version, const std::string& hardware_string);

}  // namespace mainproc
