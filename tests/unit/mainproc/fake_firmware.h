// A small stand-in for the firmware's end of the link, for testing the main
// processor's library before (and apart from) the real firmware.
//
// It runs the firmware's side of the handshake (send a character, then wait
// for it, discarding anything else, within 1000 ms), announces its channels,
// echoes every frame on a channel the peer announced, emulates a tiny shell
// on channel Cli and takes test commands on channel Debug:
//   "flood N"        send N full frames on SlInfo, giving up (exit 7) when one
//                    does not leave within 1000 ms
//   "exit N"         end with code N
//   "announce N"     announce channel N now
//   "log TEXT"       write TEXT to the serial log
//   "fault KIND"     send a broken frame: bad-check, bad-size, bad-channel,
//                    meta-size, meta-channel, cli-size
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fake {

struct Config {
  std::string hash = "fa4e0001";
  std::vector<uint8_t> announce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  bool silent = false;  // never answers the handshake
};

// Exit codes of the fake besides the "exit N" command.
inline constexpr int kExitCorruptFrame = 3;
inline constexpr int kExitSpawnWhileActive = 5;
inline constexpr int kExitBadCliMessage = 6;
inline constexpr int kExitTransmitTimeout = 7;

// Runs on the connected stream socket `fd` until the peer closes it (0) or a
// command or fault ends it; returns the exit code. `log` is the serial log.
int run(int fd, const Config& config, std::FILE* log);

}  // namespace fake
