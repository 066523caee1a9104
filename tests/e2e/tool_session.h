// The device as the tools' end-to-end tests use it: the firmware with the
// link up, a shell over the link, the board endpoint, and the Wi-Fi channel
// of the main processor. A tool is entered with `enter` (its banner up to
// its prompt), its commands run with `run` at that prompt, `leave` types
// "exit" and returns to the system shell.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "mainproc/cli_client.h"
#include "mainproc/link.h"
#include "mainproc/wifi.h"

namespace e2e {

inline const std::string kSystemPrompt = "\r\n917>: ";

class ToolDevice {
 public:
  // `script`: board words run before the chip leaves reset (networks around it).
  explicit ToolDevice(std::vector<std::string> args = {}, const std::string& script = "") {
    if (!script.empty()) {
      std::ofstream(dir_.file("script")) << script;
      args.insert(args.end(), {"--board-script", dir_.file("script")});
    }
    link_ = mainproc::Link::spawn(link_options(dir_, std::move(args)));
    cli_ = std::make_unique<mainproc::CliClient>(*link_);
    cli_->spawn(kWait);
    cli_->read_until(kSystemPrompt, kWait);
  }
  ~ToolDevice() {
    if (cli_ && cli_->active()) {
      try {
        cli_->disconnect(Millis(5000));
      } catch (...) {
      }
    }
  }
  mainproc::Link& link() { return *link_; }
  mainproc::CliClient& cli() { return *cli_; }
  BoardClient& board() {
    if (!board_) board_ = std::make_unique<BoardClient>(dir_.file("board"));
    return *board_;
  }
  mainproc::WifiControl& wifi() {
    if (!wifi_) {
      if (!link_->wait_ready(mainproc::ChannelId::WifiControl, kWait)) throw std::runtime_error("no WifiControl");
      wifi_ = std::make_unique<mainproc::WifiControl>(*link_);
    }
    return *wifi_;
  }

  // Starts `command` at the current prompt and returns what it printed up to
  // and including its own prompt "<prompt>>: " (banner, notifications).
  std::string enter(const std::string& command, const std::string& prompt, Millis timeout = kWait) {
    prompt_ = "\r\n" + prompt + ">: ";
    cli_->type(command + "\r");
    return cli_->read_until(prompt + ">: ", timeout);
  }
  // One command line at the tool's prompt: the output between its echo and
  // the next prompt.
  std::string run(const std::string& line, Millis timeout = kWait) {
    cli_->type(line + "\r");
    const std::string out = cli_->read_until(prompt_, timeout);
    const std::string head = line + "\r\n";
    if (out.compare(0, head.size(), head) != 0) {
      throw std::runtime_error("no echo of \"" + line + "\": " + mainproc::quoted(out));
    }
    return out.substr(head.size(), out.size() - head.size() - prompt_.size());
  }
  // Output that arrives at the tool's prompt by itself (notifications), up
  // to and including `text`.
  std::string wait_for(const std::string& text, Millis timeout = kWait) { return cli_->read_until(text, timeout); }
  // "exit" at the tool's prompt; what the tool printed until the system prompt.
  std::string leave(Millis timeout = kWait) {
    cli_->type("exit\r");
    std::string out = cli_->read_until(kSystemPrompt, timeout);
    prompt_ = kSystemPrompt;
    return out;
  }
  // A command line of the system shell.
  std::string system(const std::string& line, Millis timeout = kWait) { return shell_command(*cli_, line, timeout); }
  const std::string& state_dir() const { return dir_.path(); }
  std::string log_tail() { return link_->log().tail(); }

 private:
  TempDir dir_;
  std::unique_ptr<mainproc::Link> link_;
  std::unique_ptr<mainproc::CliClient> cli_;
  std::unique_ptr<BoardClient> board_;
  std::unique_ptr<mainproc::WifiControl> wifi_;
  std::string prompt_ = kSystemPrompt;
};

// The main processor's Scan and Connect to the board's network "Home" both
// succeed.
inline void expect_scan_and_connect(ToolDevice& device) {
  EXPECT_EQ(device.wifi().scan(kWait).status, 0) << device.log_tail();
  EXPECT_EQ(device.wifi().connect("Home", "correct_horse", mainproc::WifiSecurity::Wpa2, kWait).status, 0)
      << device.log_tail();
}

}  // namespace e2e
