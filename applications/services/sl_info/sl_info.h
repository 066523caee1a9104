// The SlInfo sender: once per start, after the link is up, the device
// information list goes to the main processor on channel SlInfo, one
// key/value pair a frame. Nothing is received on the channel.
#pragma once

#include "intercom/intercom.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned SL_INFO_TEXT_MAX = 128u;

// The whole payload of one SlInfo frame. Texts are cut to 128 characters and
// always terminated; the bytes after the terminator are zero.
typedef struct __attribute__((packed)) {
  char key[SL_INFO_TEXT_MAX + 1];
  char value[SL_INFO_TEXT_MAX + 1];
  uint8_t is_last;  // 1 in the frame of the last pair
} SlInfoIntercomFrame;

void sl_info_on_system_start(void);
void sl_info_send_data(IntercomChannel* info_channel);
void sl_info_property_callback(const char* key, const char* value, bool last, void* context);
// The frame for one pair.
void sl_info_fill_frame(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last);

VEXU_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(SlInfoIntercomFrame) == 259, "an SlInfo frame is 259 bytes");
#endif
