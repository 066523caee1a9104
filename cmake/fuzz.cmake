# The fuzzing build (-DFUZZ=ON, in a build folder configured with clang, the
# sanitizer build's folder in `make fuzz-build`): on top of AddressSanitizer and
# UndefinedBehaviorSanitizer (cmake/sanitize.cmake) everything is compiled with
# libFuzzer's coverage instrumentation, and tests/fuzz adds one libFuzzer
# executable per parser of outside input (target fuzz_targets).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FUZZ=ON needs clang: configure with CC=clang-14 CXX=clang++-14 (see `make fuzz-build`)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link
                    -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt)

# fuzz_target(NAME SOURCES... DEPS lib...): a libFuzzer executable in bin/.
function(fuzz_target name)
  cmake_parse_arguments(FT "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${FT_SOURCES})
  target_link_libraries(${name} PRIVATE ${FT_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
endfunction()
add_custom_target(fuzz_targets)
