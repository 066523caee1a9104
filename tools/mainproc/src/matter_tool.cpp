// `mainproc matter`: starts the device's Matter side and shows channel
// Matter as it goes, while commands flip the switch, set the start-up mode,
// ask for the pairing codes or reset the Matter data. A commissioner is
// played on the board endpoint (`matter ...` words).
#include "matter_tool.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "input_lines.h"
#include "mainproc/matter.h"

namespace mainproc {
namespace {

constexpr const char* kCommands = "commission | switch on|off | startup off|on|toggle|none | reset";

// Commission frames whose pairing codes have not come yet.
int g_codes_pending = 0;

void show(const matter::Event& event) {
  if (event.type == matter::FrameType::PairingCodes && g_codes_pending > 0) --g_codes_pending;
  std::printf("%s\n", matter::describe(event).c_str());
  if (event.type == matter::FrameType::PairingCodes && !event.qr_code.empty()) {
    for (const std::string& line : matter::qr_lines(event.qr_code)) std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Sends the command of `w`; what was wrong with it otherwise, naming the
// word.
std::string command(matter::Client& client, const std::vector<std::string>& w) {
  const std::string& verb = w[0];
  const bool takes_word = verb == "switch" || verb == "startup";
  if (!takes_word && verb != "commission" && verb != "codes" && verb != "reset") {
    return "unknown command \"" + verb + "\"";
  }
  if (!takes_word && w.size() > 1) return verb + " takes nothing, not \"" + w[1] + "\"";
  if (takes_word && w.size() != 2) return verb + (verb == "switch" ? " takes on|off" : " takes off|on|toggle|none");
  if (verb == "commission" || verb == "codes") {
    client.send(matter::commission());
    ++g_codes_pending;
  } else if (verb == "reset") {
    client.send(matter::reset());
  } else if (verb == "switch") {
    if (w[1] != "on" && w[1] != "off") return "switch takes on|off, not \"" + w[1] + "\"";
    client.send(matter::switch_state(w[1] == "on"));
  } else {
    static const std::pair<const char*, matter::StartupMode> kModes[] = {{"off", matter::StartupMode::Off},
                                                                         {"on", matter::StartupMode::On},
                                                                         {"toggle", matter::StartupMode::Toggle},
                                                                         {"none", matter::StartupMode::None}};
    for (const auto& [name, mode] : kModes) {
      if (w[1] == name) {
        client.send(matter::startup_mode(static_cast<uint8_t>(mode)));
        return "";
      }
    }
    return "startup takes off|on|toggle|none, not \"" + w[1] + "\"";
  }
  return "";
}

}  // namespace

int run_matter_tool(Link& link, const std::vector<std::string>& words, const std::atomic<bool>& quit, Millis timeout,
                    uint8_t hardware_version, const std::string& hardware_string) {
  matter::Client client(link);
  for (const matter::Event& event : client.start(hardware_version, hardware_string, {}, timeout)) show(event);
  for (size_t i = 0; i < words.size();) {
    std::vector<std::string> w = {words[i]};
    if (words[i] != "commission" && words[i] != "codes" && words[i] != "reset" && i + 1 < words.size()) {
      w.push_back(words[i + 1]);
    }
    const std::string wrong = command(client, w);
    if (!wrong.empty()) throw std::invalid_argument(wrong + " (commands: " + kCommands + ")");
    i += w.size();
  }
  std::fprintf(stderr, "mainproc: Matter is up; commands: %s (Ctrl+C or the end of input ends)\n", kCommands);
  auto drain = [&] {
    while (auto event = client.next(Millis(0))) show(*event);
  };
  for_each_input_line([&] { return link.alive() && !quit; }, drain,
                      [&](const std::vector<std::string>& w) {
                        const std::string wrong = command(client, w);
                        if (!wrong.empty()) {
                          std::fprintf(stderr, "mainproc: %s (commands: %s)\n", wrong.c_str(), kCommands);
                        }
                        drain();
                      });
  // What the last commands brought: the codes asked for, then what follows at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (g_codes_pending > 0 && link.alive() && !quit && std::chrono::steady_clock::now() < deadline) {
    if (auto event = client.next(Millis(100))) show(*event);
  }
  while (auto event = client.next(Millis(200))) show(*event);
  if (!link.alive()) throw LinkError(link.dead_reason());
  link.stop();
  return 0;
}

}  // namespace mainproc
