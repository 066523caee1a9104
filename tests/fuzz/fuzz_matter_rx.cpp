// libFuzzer target: channel Matter's frames from the main processor through
// the Matter service's receive handler, as the link's receive thread runs it
// (before the stack runs, so work it schedules is refused and logged).
//
// Input: 538-byte frames one after the other (the last one padded with
// zeros). Frames of another size stop the system by design and are never
// made. An Initialization frame is sent with a declaration longer than its
// field (which the device refuses), and start-up takes it each time, so that
// the designed stop of a second declaration or an untaken frame is not hit.
//
// Besides crashes: the heap comes back.
#include <cstring>
#include <new>

#include "fuzz_runtime.h"
#include "matter/matter_r39.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"

namespace {
MatterSrv* g_matter = nullptr;
}

void fuzz_target_setup() {
  vexu_record_create("status_lights", nullptr);
  void* memory = pvPortMalloc(sizeof(MatterSrv));
  g_matter = new (memory) MatterSrv();
  matter_global_srv = g_matter;
  fuzz_runtime::set_heap_baseline();
}

void fuzz_target_input(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += sizeof(MatterIntercomFrame)) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    memcpy(&frame, data + at, std::min(sizeof frame, size - at));
    const bool initialization = frame.type == MatterIntercomFrameTypeInitialization;
    if (initialization && frame.initialization.cd_certificate_length <= MATTER_CD_CERTIFICATE_SIZE) {
      frame.initialization.cd_certificate_length =
          static_cast<uint16_t>(MATTER_CD_CERTIFICATE_SIZE + 1 + frame.initialization.cd_certificate_length);
    }
    matter_handle_frame(&frame, sizeof frame, g_matter);
    if (initialization) (void)vexu_semaphore_acquire(g_matter->m_initialization_received, 0);
  }
  fuzz_runtime::check_heap();
}
