// `mainproc ble` (see ble_tool.cpp).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "mainproc/link.h"

namespace mainproc {

// Brings BLE up on `link` (a name in `words` is set as the device name),
// then prints every Ble frame and answers phone writes until `quit` or the
// end of standard input. Throws LinkError when the device does not answer.
int run_ble_tool(Link& link, const std::vector<std::string>& words, const std::atomic<bool>& quit, Millis timeout);

}  // namespace mainproc
