# SANITIZE=ON: every host target is built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the first report stops the program.
option(SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The instrumentation makes GCC's flow warnings unreliable.
  add_compile_options(${SANITIZE_FLAGS} $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(${SANITIZE_FLAGS})
endif()
