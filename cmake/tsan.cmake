# TSAN=ON (`make test-tsan`): every host target is built with ThreadSanitizer.
# The firmware's tasks and interrupts are told apart there (see
# platform/cortex_m/seam/sim/race_detector.h): the detector sees a race
# between two tasks, or a task and an interrupt, that nothing orders on the
# chip. The kernel's own bookkeeping is left out (tsan_ignore.txt).
option(TSAN "build with ThreadSanitizer" OFF)
if(TSAN AND SANITIZE)
  message(FATAL_ERROR "TSAN and SANITIZE (or FUZZ) are builds of their own")
endif()
if(TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/tsan_ignore.txt)
  add_link_options(-fsanitize=thread)
  # A report needs the file and line of each frame, not the full debug information.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    add_compile_options(-gline-tables-only)
  endif()
endif()

# tsan_own_allocator(TARGET): the executable replaces malloc and the global
# operator new itself (sim/main/heap_redirect.cpp). The runtime's C++ part,
# which defines operator new too, is linked by the C++ driver only: such an
# executable is linked by the C driver with the C++ library named, and its
# operator new hands host blocks to the runtime's malloc.
function(tsan_own_allocator target)
  if(TSAN)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_libraries(${target} PRIVATE stdc++ m)
  endif()
endfunction()
