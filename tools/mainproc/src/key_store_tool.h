// mainproc's key-store commands: cert, sign FILE, backup FILE, restore FILE
// and wipe (args.command says which).
#pragma once

#include "arguments.h"

namespace mainproc {

int run_key_store(const Arguments& args);

}  // namespace mainproc
