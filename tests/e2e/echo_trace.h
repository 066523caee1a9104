// Where the time of the shell's echo round trips goes, stage by stage: the
// main processor's own record of each round trip lined up with the
// firmware's trace file (the firmware's --trace FILE: its trace points with
// the chip's time and the wall clock, and the wire's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One round trip as the main processor saw it. Wall times are
// CLOCK_MONOTONIC (std::chrono::steady_clock), as in the trace file.
struct EchoSample {
  uint64_t sent_wall_ns = 0;    // the request was handed to the wire
  uint64_t done_wall_ns = 0;    // the prompt after the answer was back
  size_t request_frame = 0;     // the request among this side's Cli frames sent (from 0)
  uint64_t request_offset = 0;  // the request frame's first byte on the wire
  size_t last_reply_frame = 0;  // the prompt's frame among the Cli frames received (from 0)
};

// The stages of the slowest `share` of the samples (at least one), each the
// mean in chip time and in wall time, beside the median of every sample; a
// text table for a person. "" when the trace file cannot be read.
std::string echo_breakdown(const std::string& trace_path, const std::vector<EchoSample>& samples, double share = 0.01);

}  // namespace e2e
