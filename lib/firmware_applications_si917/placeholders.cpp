// Stand-ins for launcher rows whose service, hook or command is not part of
// this build yet. Each does as little as it safely can: a service creates the
// records others wait for and then serves an empty event loop, a hook returns,
// a command says in one line that it is not available. None of them produces a
// result the real one would.
#include <stdio.h>

#include <initializer_list>

#include "firmware_applications_si917/applications.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"

namespace {

int32_t idle_service(std::initializer_list<const char*> records) {
  for (const char* name : records) vexu_record_create(name, nullptr);
  VexuEventLoop* loop = vexu_event_loop_alloc();
  vexu_event_loop_run(loop);
  return 0;
}

// For command rows; none is a placeholder at present.
[[maybe_unused]] void unavailable(const char* command) { printf("%s: not available in this build\r\n", command); }

}  // namespace

extern "C" {

#define PLACEHOLDER_SERVICE(app, ...) \
  int32_t placeholder_##app(void*) { return idle_service({__VA_ARGS__}); }
#define PLACEHOLDER_HOOK(callback) \
  void placeholder_##callback(void) {}
#define PLACEHOLDER_COMMAND(callback, name) \
  void placeholder_##callback(PipeSide*, VexuString*, void*) { unavailable(name); }

PLACEHOLDER_SERVICE(matter_srv)

}  // extern "C"
