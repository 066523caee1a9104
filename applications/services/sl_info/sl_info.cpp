// The SlInfo sender, a start-up hook on its own thread.
#include "sl_info/sl_info.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"
#include "vexu_hal/vexu_hal_info.h"

namespace {

constexpr const char* kTag = "SlInfo";

void copy_text(char* out, const char* text) {
  const size_t length = strnlen(text, SL_INFO_TEXT_MAX);
  memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

extern "C" {

void sl_info_on_system_start(void) {
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));
  // Waits until the link is up.
  IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
  VEXU_LOG_D(kTag, "Sending info ...");
  sl_info_send_data(channel);
  VEXU_LOG_D(kTag, "Info sent");
  vexu_record_close("intercom");
}

void sl_info_send_data(IntercomChannel* info_channel) {
  // stack: @property-out += sl_info_property_callback
  vexu_hal_info_get(sl_info_property_callback, '_', info_channel);
}

void sl_info_fill_frame(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last) {
  // Zeroed first: no stale stack bytes leave the device.
  memset(frame, 0, sizeof *frame);
  copy_text(frame->key, key);
  copy_text(frame->value, value);
  frame->is_last = last ? 1 : 0;
}

void sl_info_property_callback(const char* key, const char* value, bool last, void* context) {
  vexu_assert(context != nullptr);
  SlInfoIntercomFrame frame;
  sl_info_fill_frame(&frame, key, value, last);
  vexu_check(intercom_tx(static_cast<IntercomChannel*>(context), &frame, sizeof frame, VexuWaitForever) ==
             sizeof frame);
}

}  // extern "C"
