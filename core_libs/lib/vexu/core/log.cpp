// The process-wide log.

#include "vexu/core/log.h"

#include <cstring>

#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/vexu_string.h"

extern "C" const VexuLogLevelDescription VEXU_LOG_LEVEL_DESCRIPTIONS[VEXU_LOG_LEVEL_DESCRIPTIONS_COUNT] = {
    {"default", VexuLogLevelDefault}, {"none", VexuLogLevelNone}, {"error", VexuLogLevelError},
    {"warn", VexuLogLevelWarn},       {"info", VexuLogLevelInfo}, {"debug", VexuLogLevelDebug},
    {"trace", VexuLogLevelTrace},
};

namespace {

struct VexuLogHandlerNode {
  VexuLogHandler handler;
  VexuLogHandlerNode* next;
};

struct VexuLogParams {
  VexuLogLevel log_level;
  VexuMutex* mutex;
  VexuLogHandlerNode* tx_handlers;  // newest first
};

VexuLogParams vexu_log = {VexuLogLevelInfo, nullptr, nullptr};
// Until the log exists there is nobody to write to; the crash report may run
// that early and must not trip over the missing lock.
bool vexu_log_ready = false;
// Set by the crash routine: from then on nothing else will run, so raw writes
// no longer yield to a thread that was inside a line when the crash came.
volatile bool vexu_log_crashing = false;

struct LevelStyle {
  const char* letter;
  const char* colour;
};

LevelStyle level_style(VexuLogLevel level) {
  switch (level) {
    case VexuLogLevelError: return {"E", "\x1b[0;31m"};
    case VexuLogLevelWarn: return {"W", "\x1b[0;33m"};
    case VexuLogLevelInfo: return {"I", "\x1b[0;32m"};
    case VexuLogLevelDebug: return {"D", "\x1b[0;34m"};
    case VexuLogLevelTrace: return {"T", "\x1b[0;35m"};
    default: return {" ", "\x1b[0m"};
  }
}

bool handler_equal(const VexuLogHandler& a, const VexuLogHandler& b) {
  return a.callback == b.callback && a.context == b.context;
}

void call_handlers(const uint8_t* data, size_t size) {
  for (VexuLogHandlerNode* node = vexu_log.tx_handlers; node != nullptr; node = node->next) {
    // stack: calls @log-handler
    node->handler.callback(data, size, node->handler.context);
  }
}

void lock_list() { vexu_check(vexu_mutex_acquire(vexu_log.mutex, VexuWaitForever) == VexuStatusOk); }

void unlock_list() { (void)vexu_mutex_release(vexu_log.mutex); }

}  // namespace

extern "C" {

void vexu_log_init(void) {
  vexu_check(!vexu_log_ready);
  vexu_log.log_level = VexuLogLevelInfo;
  vexu_log.mutex = vexu_mutex_alloc(VexuMutexTypeRecursive);
  vexu_log.tx_handlers = nullptr;
  vexu_log_ready = true;
}

bool vexu_log_add_handler(VexuLogHandler handler) {
  vexu_check(handler.callback != nullptr);
  vexu_check(vexu_log_ready);
  lock_list();
  for (VexuLogHandlerNode* node = vexu_log.tx_handlers; node != nullptr; node = node->next) {
    if (handler_equal(node->handler, handler)) {
      unlock_list();
      return false;
    }
  }
  auto* node = static_cast<VexuLogHandlerNode*>(pvPortMalloc(sizeof(VexuLogHandlerNode)));
  node->handler = handler;
  node->next = vexu_log.tx_handlers;
  vexu_log.tx_handlers = node;
  unlock_list();
  return true;
}

bool vexu_log_remove_handler(VexuLogHandler handler) {
  vexu_check(vexu_log_ready);
  lock_list();
  for (VexuLogHandlerNode** link = &vexu_log.tx_handlers; *link != nullptr; link = &(*link)->next) {
    VexuLogHandlerNode* node = *link;
    if (handler_equal(node->handler, handler)) {
      *link = node->next;
      unlock_list();
      vPortFree(node);
      return true;
    }
  }
  unlock_list();
  return false;
}

void vexu_log_tx(const uint8_t* data, size_t size) {
  // An empty write would only reach handlers that reject it (the serial port
  // refuses a size of 0).
  if (!vexu_log_ready || size == 0) {
    return;
  }
  if (vexu_log_crashing || vexu_kernel_is_irq_or_masked()) {
    // Never wait here: write directly when no thread is inside a line, else
    // drop (unless the system is going down).
    if (!vexu_log_crashing && vexu_mutex_get_owner(vexu_log.mutex) != nullptr) {
      return;
    }
    call_handlers(data, size);
    return;
  }
  lock_list();
  call_handlers(data, size);
  unlock_list();
}

void vexu_log_take_over_for_crash(void) { vexu_log_crashing = true; }

void vexu_log_puts(const char* data) {
  vexu_check(data != nullptr);
  vexu_log_tx(reinterpret_cast<const uint8_t*>(data), std::strlen(data));
}

void vexu_log_putu32(uint32_t data) {
  char text[11];
  size_t position = sizeof(text) - 1;
  text[position] = '\0';
  do {
    text[--position] = static_cast<char>('0' + data % 10u);
    data /= 10u;
  } while (data != 0);
  vexu_log_puts(&text[position]);
}

void vexu_log_puthex32(uint32_t data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[9];
  size_t position = sizeof(text) - 1;
  text[position] = '\0';
  do {
    text[--position] = kDigits[data & 0xFu];
    data >>= 4;
  } while (data != 0);
  vexu_log_puts(&text[position]);
}

void vexu_log_vprint_format(VexuLogLevel level, const char* tag, const char* format, va_list args) {
  if (level > vexu_log.log_level || !vexu_log_ready) {
    return;
  }
  // Wait for the lock only where waiting is possible; an interrupt's take
  // always fails, so its lines are dropped.
  const VexuWait wait = (vexu_kernel_is_running() && !vexu_kernel_is_irq_or_masked()) ? VexuWaitForever : 0;
  if (vexu_mutex_acquire(vexu_log.mutex, wait) != VexuStatusOk) {
    return;
  }
  const LevelStyle style = level_style(level);
  VexuString* line = vexu_string_alloc();
  vexu_string_printf(line, "%lu %s[%s][%s] \x1b[0m", static_cast<unsigned long>(vexu_get_tick()), style.colour,
                     style.letter, tag);
  vexu_log_puts(vexu_string_get_cstr(line));
  vexu_string_reset(line);
  vexu_string_vprintf(line, format, args);
  vexu_log_puts(vexu_string_get_cstr(line));
  vexu_string_free(line);
  vexu_log_puts("\r\n");
  (void)vexu_mutex_release(vexu_log.mutex);
}

void vexu_log_print_format(VexuLogLevel level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexu_log_vprint_format(level, tag, format, args);
  va_end(args);
}

void vexu_log_set_level(VexuLogLevel level) {
  vexu_check(level <= VexuLogLevelTrace);
  vexu_log.log_level = level == VexuLogLevelDefault ? VexuLogLevelInfo : level;
}

VexuLogLevel vexu_log_get_level(void) { return vexu_log.log_level; }

bool vexu_log_level_to_string(VexuLogLevel level, const char** str) {
  for (const VexuLogLevelDescription& description : VEXU_LOG_LEVEL_DESCRIPTIONS) {
    if (description.level == level) {
      *str = description.str;
      return true;
    }
  }
  return false;
}

bool vexu_log_level_from_string(const char* str, VexuLogLevel* level) {
  for (const VexuLogLevelDescription& description : VEXU_LOG_LEVEL_DESCRIPTIONS) {
    if (std::strcmp(description.str, str) == 0) {
      *level = description.level;
      return true;
    }
  }
  return false;
}

}  // extern "C"
