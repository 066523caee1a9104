# The fuzzing build (-DFUZZ=ON, in a build folder of its own configured with
# clang): everything is compiled with libFuzzer's coverage instrumentation and
# AddressSanitizer + UndefinedBehaviorSanitizer, and tests/fuzz adds one
# libFuzzer executable per parser of outside input (target fuzz_targets).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FUZZ=ON needs clang: configure with CC=clang-14 CXX=clang++-14 (see `make fuzz-ci`)")
endif()
set(FUZZ_SANITIZERS "address,undefined")
add_compile_options(-fsanitize=fuzzer-no-link,${FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer
                    -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt)
add_link_options(-fsanitize=${FUZZ_SANITIZERS})

# fuzz_target(NAME SOURCES... DEPS lib...): a libFuzzer executable in bin/.
function(fuzz_target name)
  cmake_parse_arguments(FT "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${FT_SOURCES})
  target_link_libraries(${name} PRIVATE ${FT_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
endfunction()
add_custom_target(fuzz_targets)
