// A shell session over the link's Cli channel: Spawn, typed bytes as Data
// messages of at most 63 bytes, the shell's output, Disconnect.
//
// There is at most one shell over the link at a time; the firmware must not
// receive Spawn while one runs, and this client refuses to send it. Reading
// (read_until, read_some, expect_disconnect, disconnect) belongs to one
// thread; type() may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "mainproc/link.h"

namespace mainproc {

class CliClient {
 public:
  explicit CliClient(Link& link);

  // Waits up to `ready_timeout` for the firmware's Cli channel (announcing
  // ours first if the link has not), then sends Spawn. Throws
  // std::logic_error while a shell is active, TimeoutError when the channel
  // never becomes ready.
  void spawn(Millis ready_timeout = Millis(5000));
  // Sends keystrokes: Enter is "\r", Ctrl+C "\x03", arrows "\x1b[A" and so on.
  void type(std::string_view keys);
  // Output up to and including `text`, taken from the received output.
  // Throws TimeoutError (with the output so far) when `text` does not arrive
  // in time, LinkError when the shell disconnects first or the link dies.
  std::string read_until(std::string_view text, Millis timeout);
  // Whatever output arrives, returned as soon as there is some (or the shell
  // disconnected); "" when nothing arrived within `timeout`.
  std::string read_some(Millis timeout);
  // Output received and not yet taken.
  const std::string& output() const { return output_; }
  // Sends Disconnect and waits for the firmware's answering Disconnect;
  // returns the output that came before it.
  std::string disconnect(Millis timeout);
  // Waits for the firmware to end the session (after "exit" or Ctrl+D);
  // returns the output that came before its Disconnect.
  std::string expect_disconnect(Millis timeout);
  // A shell is running: Spawn was sent and no Disconnect came back yet.
  bool active() const { return active_; }

 private:
  // Takes one message off the channel; false when none arrived in time.
  bool receive_one(std::chrono::steady_clock::time_point deadline);
  std::string take_output();

  Link& link_;
  std::string output_;
  bool active_ = false;
  bool disconnect_seen_ = false;  // a Disconnect from the firmware not yet consumed
};

}  // namespace mainproc
