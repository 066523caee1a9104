// What mainproc's commands share.
#include "tool_link.h"

#include <signal.h>

#include <string>

namespace mainproc {

std::atomic<bool> g_quit{false};

namespace {

// Only stores the flag, since very few functions may be called from a signal handler.
void on_quit_signal(int) { g_quit = true; }

}  // namespace

void catch_quit_signals() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // sa_flags stays zero, so without SA_RESTART a blocking read that one of these signals
  // interrupts fails with EINTR.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

std::unique_ptr<mainproc::Link> spawn_waiting_for(const Arguments& args, ChannelId channel) {
  auto link = mainproc::Link::spawn(args.link);
  if (!link->wait_ready(channel, args.timeout)) {
    // A failed wait may mean that the firmware has ended, which is reported with its own reason
    // and not as a timeout.
    if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
    throw mainproc::TimeoutError(std::string("the firmware did not open channel ") + mainproc::channel_name(channel) +
                                 " within " + std::to_string(args.timeout.count()) + " ms");
  }
  return link;
}

}  // namespace mainproc
