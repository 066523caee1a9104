// mainproc's `input`, `lights` and `info`.
#include "devio_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input_lines.h"
#include "mainproc/devio.h"
#include "tool_link.h"

namespace mainproc {
namespace {

// Standard input has ended (or Ctrl+C came) within `wait`.
bool input_ended(Millis wait) {
  if (g_quit) return true;
  pollfd pfd = {0, POLLIN, 0};
  int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  // Zero is a wait that ran out and a negative result may be a signal cutting it short, so the
  // quit flag is looked at again.
  if (ready <= 0) return g_quit;
  char c;
  // Readable input is either data or its end, and only a read tells which; a byte that does come
  // is dropped.
  return ::read(0, &c, 1) <= 0 && errno != EINTR;
}

// One light command ("preset blink ff8000", "brightness 0.5") as its frame.
mainproc::Bytes light_command(const std::vector<std::string>& w) {
  if (w.size() >= 2 && w.size() <= 3 && w[0] == "preset") {
    auto preset = mainproc::parse_preset(w[1]);
    if (!preset) throw UsageError{"no such preset: \"" + w[1] + "\""};
    // White stands in when the command names no colour.
    mainproc::Rgb colour{0xFF, 0xFF, 0xFF};
    if (w.size() == 3) {
      auto parsed = mainproc::parse_rgb(w[2]);
      if (!parsed) throw UsageError{"a colour is RRGGBB in hexadecimal, not \"" + w[2] + "\""};
      colour = *parsed;
    }
    return mainproc::status_lights_run_preset(*preset, colour);
  }
  if (w.size() == 2 && w[0] == "brightness") {
    char* end = nullptr;
    float b = std::strtof(w[1].c_str(), &end);
    // The range test is written as a negation so that NaN, which fails every comparison, is
    // refused too; the test on end refuses trailing text such as "0.5x".
    if (w[1].empty() || *end != '\0' || !(b >= 0.0f && b <= 1.0f)) {
      throw UsageError{"brightness takes 0.0 to 1.0, not \"" + w[1] + "\""};
    }
    return mainproc::status_lights_set_brightness(b);
  }
  throw UsageError{"light commands: preset NAME [RRGGBB], brightness B"};
}

// The argument words as commands: each starts at "preset" or "brightness".
std::vector<std::vector<std::string>> split_light_commands(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> commands;
  for (const std::string& word : words) {
    // A first word that is no keyword still opens a command, so back() has something to return and
    // light_command gets to refuse it. "preset blink ff8000 brightness 0.5" becomes two commands,
    // of three and two words.
    if (word == "preset" || word == "brightness" || commands.empty()) commands.emplace_back();
    commands.back().push_back(word);
  }
  return commands;
}

}  // namespace

int run_input(const Arguments& args) {
  catch_quit_signals();
  auto link = spawn_waiting_for(args, ChannelId::Input);
  std::fprintf(stderr, "mainproc: watching input events; Ctrl+C ends\n");
  while (link->alive()) {
    // A zero timeout takes only what is already queued. The continue below empties the queue
    // before the loop turns to standard input, whose 50 ms wait is about the longest an event sits
    // unprinted.
    if (auto payload = link->recv(ChannelId::Input, Millis(0))) {
      auto event = mainproc::parse_input_event(*payload);
      std::printf("%s\n", event ? mainproc::describe(*event).c_str()
                                : ("malformed: " + mainproc::hex_string(*payload)).c_str());
      // Flushed per event, so a reader at the other end of a pipe sees it as it happens.
      std::fflush(stdout);
      continue;
    }
    if (input_ended(Millis(50))) break;
  }
  // Tested before stop(), which marks the link dead itself and would make a normal end look like a
  // failure.
  if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
  link->stop();
  return 0;
}

int run_lights(const Arguments& args) {
  std::vector<mainproc::Bytes> frames;
  // All argument commands are parsed before the link is spawned, so a mistake in one ends the run
  // before any is sent.
  for (const auto& command : split_light_commands(args.words)) frames.push_back(light_command(command));
  catch_quit_signals();
  auto link = spawn_waiting_for(args, ChannelId::StatusLights);
  for (const auto& frame : frames) link->send(ChannelId::StatusLights, frame);
  std::fprintf(stderr, "mainproc: light commands one a line; Ctrl+C or end of input ends\n");
  mainproc::for_each_input_line([&] { return link->alive() && !g_quit; }, [] {},
                                [&](const std::vector<std::string>& words) {
                                  // A mistyped line is reported and reading goes on; errors of
                                  // other types, such as a dead link's, pass through and end the
                                  // command.
                                  try {
                                    link->send(ChannelId::StatusLights, light_command(words));
                                  } catch (const UsageError& error) {
                                    std::fprintf(stderr, "mainproc: %s\n", error.message.c_str());
                                  }
                                });
  if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
  link->stop();
  return 0;
}

int run_info(const Arguments& args) {
  auto link = spawn_waiting_for(args, ChannelId::SlInfo);
  // receive_sl_info returns the complete list or throws, so a broken transfer prints no pairs.
  for (const auto& pair : mainproc::receive_sl_info(*link, args.timeout)) {
    std::printf("%s: %s\n", pair.key.c_str(), pair.value.c_str());
  }
  std::fflush(stdout);
  link->stop();
  return 0;
}

}  // namespace mainproc
