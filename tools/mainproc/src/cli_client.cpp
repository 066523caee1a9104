// The shell session over the Cli channel.
#include "mainproc/cli_client.h"

namespace mainproc {

namespace {

using Clock = std::chrono::steady_clock;

// An expired deadline gives zero rather than a negative wait, so the receive that follows can
// still take a message that is already there.
Millis left_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return left.count() > 0 ? left : Millis(0);
}

}  // namespace

CliClient::CliClient(Link& link) : link_(link) {}

// The channel must be announced and then reported ready before the Spawn message goes out. The
// state changes only after the send, so a failure before that leaves the client inactive and spawn
// can be tried again.
void CliClient::spawn(Millis ready_timeout) {
  if (active_) throw std::logic_error("a shell is already active; a second Spawn would crash the firmware");
  if (!link_.announced(ChannelId::Cli)) link_.announce(ChannelId::Cli);
  if (!link_.wait_ready(ChannelId::Cli, ready_timeout)) {
    // A failed wait has two causes: a dead link is reported with its reason, and only a live one
    // counts as a timeout.
    if (!link_.alive()) throw LinkError("the link is dead: " + link_.dead_reason());
    throw TimeoutError("the firmware did not open channel Cli within " + std::to_string(ready_timeout.count()) + " ms");
  }
  link_.send(ChannelId::Cli, cli_spawn_message());
  active_ = true;
  // A disconnect left over from an earlier shell would otherwise make read_until fail at once.
  disconnect_seen_ = false;
}

// Long input may become several messages, sent in order. Nothing is waited for; whatever the shell
// prints is collected by the reading methods.
void CliClient::type(std::string_view keys) {
  for (const Bytes& message : cli_data_messages(keys)) link_.send(ChannelId::Cli, message);
}

// The step that all the reading methods share: it takes one message and updates output_ or the
// disconnect state. False means only that the deadline passed; a dead link or a malformed message
// throws.
bool CliClient::receive_one(Clock::time_point deadline) {
  auto payload = link_.recv(ChannelId::Cli, left_until(deadline));
  if (!payload) {
    if (!link_.alive()) throw LinkError("the link is dead: " + link_.dead_reason());
    return false;
  }
  auto message = parse_cli_message(*payload);
  // Spawn goes only from this side to the firmware, so receiving one is as wrong as a message that
  // does not parse.
  if (!message || message->type == CliMessageType::Spawn) {
    throw LinkError("the firmware sent a malformed Cli message: " + hex_string(*payload));
  }
  if (message->type == CliMessageType::Disconnect) {
    active_ = false;
    disconnect_seen_ = true;
  } else {
    output_ += message->data;
  }
  return true;
}

std::string CliClient::take_output() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

// Returns the output up to and including the text and leaves the rest for the next read. On a
// timeout nothing is removed, so the output quoted in the error can still be read later.
std::string CliClient::read_until(std::string_view text, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  size_t searched = 0;  // output before this offset cannot start a match any more
  for (;;) {
    size_t at = output_.find(text, searched);
    if (at != std::string::npos) {
      std::string taken = output_.substr(0, at + text.size());
      output_.erase(0, at + text.size());
      return taken;
    }
    // Only the last size-1 characters can begin a match that later output completes. With 10
    // characters searched for a text of 3, the next search starts at 8.
    searched = output_.size() >= text.size() ? output_.size() - text.size() + 1 : 0;
    // Tested after the search, so text that arrived just before the disconnect is still found.
    if (disconnect_seen_) {
      throw LinkError("the shell disconnected before " + quoted(text) + " arrived; output: " + quoted(output_));
    }
    if (!receive_one(deadline)) {
      throw TimeoutError("no " + quoted(text) + " from the shell within " + std::to_string(timeout.count()) +
                         " ms; output: " + quoted(output_));
    }
  }
}

std::string CliClient::read_some(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  // Stops at the first output rather than filling the whole timeout. An empty result means that
  // the time ran out or the shell disconnected without printing more.
  while (output_.empty() && !disconnect_seen_ && receive_one(deadline)) {
  }
  return take_output();
}

std::string CliClient::expect_disconnect(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!disconnect_seen_) {
    if (!receive_one(deadline)) {
      throw TimeoutError("the shell did not disconnect within " + std::to_string(timeout.count()) +
                         " ms; output: " + quoted(output_));
    }
  }
  // The disconnect is used up here, so a second call waits for a new one. The output returned
  // includes everything not yet taken, not only what came during this wait.
  disconnect_seen_ = false;
  return take_output();
}

// The shell counts as active until its own Disconnect is received, not merely until ours is sent.
std::string CliClient::disconnect(Millis timeout) {
  if (!active_) throw std::logic_error("no shell is active");
  link_.send(ChannelId::Cli, cli_disconnect_message());
  return expect_disconnect(timeout);
}

}  // namespace mainproc
