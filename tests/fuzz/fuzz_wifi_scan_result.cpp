// libFuzzer target: wifi_cli_test's reading of a scan-result event, whose
// networks' names come from the air: the copy into its fixed result buffer
// and the printed table.
//
// Input: the event's data as the network processor hands it over.
//
// Besides crashes, the target checks that at most 16 networks are kept and
// never more than the data holds, and that the printed table carries no
// control character a terminal would act on (every line ends with CR LF).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_runtime.h"
#include "vexu/core/thread_stdio.h"
#include "wifi_cli_test/wifi_cli_test.h"

namespace {

std::string printed;

void collect(const char* data, size_t size, void*) { printed.append(data, size); }

constexpr size_t kHeader = 8;
constexpr size_t kEntry = 46;

}  // namespace

void fuzz_target_setup() {}

void fuzz_target_input(const uint8_t* data, size_t size) {
  {
    std::vector<uint8_t> buffer(kHeader + WIFI_CLI_TEST_SCAN_RESULTS_MAX * kEntry, 0xEE);
    auto* result = reinterpret_cast<sl_wifi_scan_result_t*>(buffer.data());
    wifi_cli_test_take_scan_result(result, size == 0 ? nullptr : data, static_cast<uint32_t>(size));
    const size_t carried = size < kHeader ? 0 : (size - kHeader) / kEntry;
    if (result->scan_count > WIFI_CLI_TEST_SCAN_RESULTS_MAX || result->scan_count > carried) {
      fuzz_runtime::fail("%u networks kept from %zu bytes", result->scan_count, size);
    }
    printed.clear();
    vexu_thread_set_stdout_callback(collect, nullptr);
    (void)show_scan_results(result);
    vexu_thread_stdout_flush();
    vexu_thread_set_stdout_callback(nullptr, nullptr);
    for (size_t i = 0; i < printed.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(printed[i]);
      const bool line_end = (c == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n') ||
                            (c == '\n' && i > 0 && printed[i - 1] == '\r');
      if ((c < 0x20 || c == 0x7F) && !line_end) fuzz_runtime::fail("control byte 0x%02X printed at %zu", c, i);
    }
  }
}
