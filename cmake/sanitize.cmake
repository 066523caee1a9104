# SANITIZE=ON: every host target is built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the first report stops the program. The
# fuzzing build (FUZZ=ON) is one too: its folder holds the sanitizer stage's
# tests and the fuzz targets.
option(SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(FUZZ)
  set(SANITIZE ON)
endif()
if(SANITIZE)
  set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The instrumentation makes GCC's flow warnings unreliable. Clang's check of
  # enum loads, stricter than GCC's, is left out: the firmware's range checks
  # of enum arguments read the out-of-range values they reject.
  add_compile_options(${SANITIZE_FLAGS} $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
                      $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=enum>)
  add_link_options(${SANITIZE_FLAGS})
  # A report needs the file and line of each frame, not the full debug
  # information: clang's line tables alone make the build a fifth quicker.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    add_compile_options(-gline-tables-only)
  endif()
  # Code that asks whether AddressSanitizer is on looks at __SANITIZE_ADDRESS__,
  # which GCC defines with it and clang before version 16 does not.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=address)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address)
  check_cxx_source_compiles("#ifndef __SANITIZE_ADDRESS__\n#error\n#endif\nint main() { return 0; }"
                            SANITIZE_ADDRESS_MACRO)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT SANITIZE_ADDRESS_MACRO)
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
endif()
