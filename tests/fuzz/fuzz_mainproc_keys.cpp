// libFuzzer target: `mainproc shell`'s translation of a terminal's keys (Home
// and End into the forms the device's shell reads, the keys it does not read
// dropped), over any bytes typed.
//
// Input: the first byte picks where the keys are cut into two reads; the
// rest is what was typed.
//
// What counts as a fault, besides a crash: a translation that depends on
// how the keys were cut into reads (in one read, cut once, a byte a read),
// or one that still passes a sequence it translates or drops.
#include <string>
#include <string_view>

#include "mainproc/terminal_keys.h"
#include "support/fuzz_fail.h"

namespace {

std::string in_one_read(std::string_view typed) {
  mainproc::TerminalKeys keys;
  std::string sent = keys.translate(typed);
  return sent + keys.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = in_one_read(typed);

  mainproc::TerminalKeys cut_once;
  const size_t cut = typed.empty() ? 0 : data[0] % (typed.size() + 1);
  std::string sent = cut_once.translate(typed.substr(0, cut));
  sent += cut_once.translate(typed.substr(cut));
  sent += cut_once.flush();
  if (sent != whole) fuzz::fail("the keys translate differently when cut into two reads");

  mainproc::TerminalKeys bytewise;
  sent.clear();
  for (char c : typed) sent += bytewise.translate(std::string_view(&c, 1));
  sent += bytewise.flush();
  if (sent != whole) fuzz::fail("the keys translate differently a byte a read");

  for (std::string_view from : {"\033[1~", "\033[7~", "\033OH", "\033[4~", "\033[8~", "\033OF"}) {
    if (whole.find(from) != std::string::npos) fuzz::fail("a Home or End sequence went untranslated");
  }
  for (std::string_view from :
       {"\033[2~", "\033[3~", "\033[5~", "\033[6~", "\033OP", "\033OS", "\033[15~", "\033[24~"}) {
    if (whole.find(from) != std::string::npos) fuzz::fail("a key the shell does not read went through");
  }
  return 0;
}
