// libFuzzer target: the board endpoint's words for the air and the radio
// (`ap`, `wifi`, `nwp`), as a person or a script types them.
//
// Input: lines; the first byte of each picks the word ("ap ", "wifi ",
// "nwp "), the rest is typed after it. Each input starts from an empty air
// and no armed failures.
//
// What counts as a fault, besides a crash or an exception: an answer that is
// not "ok", an "error ..." line, or the word's own query answer; an `ap list`
// that does not name every network an `ap add` answered "ok" for.
#include <sstream>
#include <string>

#include "board_endpoint.h"
#include "sim/nwp.h"
#include "sim/nwp_wifi.h"
#include "support/fuzz_fail.h"

namespace {

using fuzz::fail;

const char* const kWords[] = {"ap ", "wifi ", "nwp ", "ap add ssid="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::nwp::wifi::reset();
  sim::nwp::clear_failures();
  sim::nwp::clear_call_log();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::string word = kWords[static_cast<uint8_t>(line[0]) % 4];
    line = word + line.substr(1);
    std::string answer = board::board_command(line);
    std::string name = word.substr(0, word.find(' '));
    if (answer != "ok" && answer.rfind("error ", 0) != 0 && answer.rfind(name + " ", 0) != 0) {
      fail("answer '" + answer + "' to '" + line + "'");
    }
    if (answer == "ok" && line.rfind("ap add ", 0) == 0) {
      // The endpoint's own splitting: the last ssid= word holds.
      std::istringstream words(line);
      std::string ssid;
      for (std::string w; words >> w;) {
        if (w.rfind("ssid=", 0) == 0) ssid = w.substr(5);
      }
      if (board::board_command("ap list").find("ssid=" + ssid + " ") == std::string::npos) {
        fail("network '" + ssid + "' not listed");
      }
    }
  }
  sim::nwp::Event event;
  while (sim::nwp::take_event(&event)) {
  }
  return 0;
}
