// Compiler and platform bindings of lwIP for this firmware.
#ifndef LWIP_ARCH_CC_H
#define LWIP_ARCH_CC_H

#ifdef __cplusplus
extern "C" {
#endif
// Stops the system with `message` as the crash text (the system port).
void sys_assert_failed(const char* message) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

// A failed lwIP assertion stops the system with the assertion's own text.
#define LWIP_PLATFORM_ASSERT(message) sys_assert_failed(message)
// lwIP's diagnostic output is compiled out (LWIP_DEBUG is never set).
#define LWIP_PLATFORM_DIAG(message) \
  do {                              \
  } while (0)

#endif  // LWIP_ARCH_CC_H
