// Readiness signals from objects to the event loop items that follow them.
#include "vexu/core/event_loop_link.h"

#include "vexu/core/check.h"
#include "vexu/core/kernel.h"

void vexu_event_loop_link_notify(VexuEventLoopLink* instance, VexuEventLoopEvent event) {
  vexu_assert(instance != NULL);
  // The section nests, so the item is queued and its loop woken while the
  // link cannot change under us, from threads and interrupts alike.
  VexuCriticalSection section;
  if ((event & VexuEventLoopEventIn) != 0) {
    if (instance->item_in != NULL) {
      vexu_event_loop_item_notify(instance->item_in);
    }
  } else if ((event & VexuEventLoopEventOut) != 0) {
    if (instance->item_out != NULL) {
      vexu_event_loop_item_notify(instance->item_out);
    }
  } else {
    vexu_crash(NULL);
  }
}
