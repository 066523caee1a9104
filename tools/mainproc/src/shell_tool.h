// mainproc's `shell`: this terminal (or piped input) on the device's shell.
#pragma once

#include "arguments.h"

namespace mainproc {

// Interactive (standard input is a terminal): the terminal in raw mode, every
// key goes to the device as it is typed (Ctrl+C is the device's interrupt
// key; Home and End in the one form the device's shell reads, whatever the
// terminal sends for them), Ctrl+] leaves. Piped: one line at a time, each sent with the Enter
// key once the shell shows a prompt again (or --timeout passed without one),
// so that a command that reads its input never swallows the next lines; at
// the end of the input the session is closed. Either way `exit` (or Ctrl+D)
// ends the session and the tool, a crash of the device ends it with its
// crash line, and the output goes to standard output byte for byte.
int run_shell(const Arguments& args);

}  // namespace mainproc
