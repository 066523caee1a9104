// What mainproc's commands share: Ctrl+C (and SIGTERM, SIGHUP) as a request
// to end, and the firmware started with its link up and a channel open.
#pragma once

#include <atomic>
#include <memory>

#include "arguments.h"
#include "mainproc/link.h"

namespace mainproc {

// Set by the quit signals once catch_quit_signals() has run.
extern std::atomic<bool> g_quit;
void catch_quit_signals();

// The firmware of `args` with its link up, once it has opened `channel`
// (within --timeout); throws LinkError otherwise.
std::unique_ptr<Link> spawn_waiting_for(const Arguments& args, ChannelId channel);

}  // namespace mainproc
