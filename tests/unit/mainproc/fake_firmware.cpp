// The fake firmware end of the link (see fake_firmware.h).
#include "fake_firmware.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "mainproc/wire.h"

namespace fake {

namespace {

using Clock = std::chrono::steady_clock;
using mainproc::Bytes;
using mainproc::ChannelId;
using mainproc::Frame;

// Plays the firmware's side of one session over a connected socket. After an echo handshake it
// announces the configured channels, then reads fixed-size frames one by one and dispatches them
// by channel: 11 records which channels the peer has announced, 10 carries text commands that
// steer the fake, 4 drives a small shell, and the rest are echoed back. Code at any depth ends the
// session by throwing an Exit, whose code becomes the result of the run. The announcements gate
// both the echoes and the shell's output.
struct Exit {
  int code;
};

// One session's state. The descriptor and the log are borrowed and never closed here, and config
// is held by reference, so it must outlive the object.
class Peer {
 public:
  Peer(int fd, const Config& config, std::FILE* log) : fd_(fd), config_(config), log_(log) {}

  int run() {
    say("fake firmware: started");
    // Keeps reading without ever answering, so the peer meets silence rather than a closed socket.
    if (config_.silent) {
      drain_until_closed();
      return 0;
    }
    if (!handshake()) {
      say("fake firmware: Handshake failure, possible version mismatch");
      drain_until_closed();
      return 0;
    }
    say("fake firmware: link up");
    // Covers the announcements too, since any write can throw Exit.
    try {
      for (uint8_t channel : config_.announce) announce(channel);
      Frame frame;
      while (read_frame(frame)) handle(frame);
    } catch (const Exit& exit) {
      return exit.code;
    }
    return 0;
  }

 private:
  void say(std::string_view line) {
    // Prints by length because a string_view need not end in a null character.
    std::fprintf(log_, "%.*s\r\n", static_cast<int>(line.size()), line.data());
    std::fflush(log_);
  }

  // Never returns a negative value, which poll would take as waiting forever.
  int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  // The firmware's procedure: one budget of 1000 ms; per character, send it,
  // then discard received bytes until the same character comes back.
  bool handshake() {
    auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    for (char c : config_.hash) {
      // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could kill the
      // process.
      if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return false;
      for (;;) {
        pollfd pfd = {fd_, POLLIN, 0};
        int left = ms_left(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0) return false;
        char got;
        if (::recv(fd_, &got, 1, 0) != 1) return false;
        // Anything else is dropped: while waiting for 'a', the bytes "xa" lose the 'x' and
        // complete the step.
        if (got == c) break;
      }
    }
    return true;
  }

  void drain_until_closed() {
    char buffer[256];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }

  // Collects exactly one frame, since a stream may deliver it in pieces. False means the peer
  // closed or the read failed, and a partly received frame is then discarded.
  bool read_frame(Frame& frame) {
    size_t have = 0;
    while (have < frame.size()) {
      ssize_t n = ::recv(fd_, frame.data() + have, frame.size() - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  // Whole bytes within 1000 ms, as the firmware's transmit timer demands.
  void write_raw(const uint8_t* data, size_t size) {
    // Set once for the whole buffer; partial progress does not extend it.
    auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    size_t done = 0;
    while (done < size) {
      // MSG_DONTWAIT makes a full socket buffer return EAGAIN, so the waiting happens in poll,
      // where the deadline applies.
      ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd pfd = {fd_, POLLOUT, 0};
        int left = ms_left(deadline);
        if (left == 0) {
          say("fake firmware: Other side is not responding");
          throw Exit{kExitTransmitTimeout};
        }
        ::poll(&pfd, 1, left);
        continue;
      }
      throw Exit{0};  // the peer is gone
    }
  }

  void write_frame(const Frame& frame) { write_raw(frame.data(), frame.size()); }

  void send(uint8_t channel, std::span<const uint8_t> payload) {
    write_frame(mainproc::encode_frame(channel, payload));
  }

  void announce(uint8_t channel) { send(11, mainproc::meta_channel_ready(static_cast<ChannelId>(channel))); }

  void handle(const Frame& frame) {
    // Comes before the channel is read, because the channel later indexes peer_ready_.
    if (mainproc::validate_frame(frame) != mainproc::FrameError::None) {
      say("fake firmware: Corrupt frame received");
      throw Exit{kExitCorruptFrame};
    }
    uint8_t channel = mainproc::frame_channel(frame);
    auto payload = mainproc::frame_payload(frame);
    switch (channel) {
      case 11: {
        auto meta = mainproc::parse_meta(payload);
        // Channel 11 itself cannot be announced; the bound also keeps the index below within the
        // channels that carry data.
        if (!meta || meta->channel >= 11) throw Exit{kExitCorruptFrame};
        if (meta->type == mainproc::kMetaTypeChannelReady) peer_ready_[meta->channel] = true;
        return;
      }
      case 10: command(std::string(payload.begin(), payload.end())); return;
      case 4: shell(payload); return;
      default:
        // The firmware sends only on channels the peer announced.
        if (peer_ready_[channel]) send(channel, payload);
        return;
    }
  }

  void command(const std::string& text) {
    // Splits at the first space only, so "log a b" logs "a b". Without a space the whole text is
    // the verb and arg is empty.
    auto space = text.find(' ');
    std::string verb = text.substr(0, space);
    std::string arg = space == std::string::npos ? "" : text.substr(space + 1);
    if (verb == "exit") throw Exit{std::stoi(arg)};
    if (verb == "announce") return announce(static_cast<uint8_t>(std::stoi(arg)));
    if (verb == "log") return say(arg);
    // "flood 3" sends three frames of the largest payload on channel 9, whether or not the peer
    // announced it. A peer that stops reading can make write_raw run out of time.
    if (verb == "flood") {
      Bytes filler(mainproc::kFrameMaxPayload, 0x5A);
      for (int i = std::stoi(arg); i > 0; --i) send(9, filler);
      return;
    }
    if (verb == "fault") return fault(arg);
    say("fake firmware: unknown command " + text);
  }

  // Starts from a valid frame and spoils one property, so the peer's reaction can be tied to that
  // property. A kind that matches no branch sends the valid frame.
  void fault(const std::string& kind) {
    Frame frame = mainproc::encode_frame(ChannelId::Input, mainproc::as_bytes("abcd"));
    if (kind == "bad-check") {
      // Flipping a bit always changes the stored check, whatever its value was.
      frame[mainproc::kFrameCheckOffset] ^= 0x01;
    } else if (kind == "bad-size") {
      // Low byte first: 0xFC + 0x03 * 256 = 252 + 768 = 1020. The frame is sealed again afterwards
      // so that the size is at fault and not the check.
      frame[1] = 0xFC;  // 1020
      frame[2] = 0x03;
      mainproc::frame_seal(frame);
    } else if (kind == "bad-channel") {
      frame = mainproc::encode_frame(200, mainproc::as_bytes("abcd"));
    } else if (kind == "meta-size") {
      frame = mainproc::encode_frame(ChannelId::Meta, Bytes{0, 4, 0});
    } else if (kind == "meta-channel") {
      frame = mainproc::encode_frame(ChannelId::Meta, Bytes{0, 11});
    } else if (kind == "cli-size") {
      frame = mainproc::encode_frame(ChannelId::Cli, Bytes{0x85, 'a'});
    }
    write_frame(frame);
  }

  // ---- a tiny shell on channel Cli

  void shell_out(std::string_view text) {
    if (!peer_ready_[4]) return;  // the firmware's send would time out and end the session
    // Long text may become several messages, each sent in a frame of its own.
    for (const Bytes& message : mainproc::cli_data_messages(text)) send(4, message);
  }

  void shell(std::span<const uint8_t> payload) {
    auto message = mainproc::parse_cli_message(payload);
    if (!message) {
      say("fake firmware: bad Cli message");
      throw Exit{kExitBadCliMessage};
    }
    switch (message->type) {
      case mainproc::CliMessageType::Spawn:
        if (shell_active_) {
          say("fake firmware: Spawn while active");
          throw Exit{kExitSpawnWhileActive};
        }
        shell_active_ = true;
        shell_out("Welcome to the fake shell\r\n917>: ");
        return;
      case mainproc::CliMessageType::Disconnect:
        // Answered only while a shell is active, so a late Disconnect gets no reply; the input
        // state is cleared either way.
        if (shell_active_) send(4, mainproc::cli_disconnect_message());
        shell_active_ = false;
        line_.clear();
        sizes_.clear();
        return;
      case mainproc::CliMessageType::Data:
        // Recorded before the characters are handled, so the message that brings the '\r' counts
        // too. "ls" followed by a separate "\r" reports "you typed: ls [2,1]".
        sizes_.push_back(message->data.size());
        for (char c : message->data) {
          if (c != '\r') {
            line_ += c;
            shell_out(std::string(1, c));
            continue;
          }
          if (line_ == "exit") {
            shell_out("\r\n");
            send(4, mainproc::cli_disconnect_message());
            shell_active_ = false;
          } else {
            // Reports the sizes of the Data messages that carried the line.
            std::string sizes;
            for (size_t size : sizes_) sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
            shell_out("\r\nyou typed: " + line_ + " [" + sizes + "]\r\n917>: ");
          }
          // Also drops the current message's size, so characters after the '\r' start a line whose
          // list begins with the next message.
          line_.clear();
          sizes_.clear();
        }
        return;
      case mainproc::CliMessageType::Invalid: throw Exit{kExitBadCliMessage};
    }
  }

  int fd_;
  const Config& config_;
  std::FILE* log_;
  // All false at the start: nothing is echoed on a channel until the peer's own announcement
  // arrives.
  std::array<bool, mainproc::kChannelCount> peer_ready_{};
  bool shell_active_ = false;
  std::string line_;
  std::vector<size_t> sizes_;
};

}  // namespace

// The Peer lives for this call only, so no announcement or shell state carries over to another
// session.
int run(int fd, const Config& config, std::FILE* log) { return Peer(fd, config, log).run(); }

}  // namespace fake
