# Build helpers shared by every folder.

# Firmware code: the language subset of the chip build.
set(FIRMWARE_CXX_FLAGS -fno-exceptions -fno-rtti -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)

# fw_library(NAME SOURCES... [PUBLIC_INCLUDE dir...] [DEPS lib...])
# A static library of firmware code; in the firmware folders it joins the
# chip's compile check (cmake/target_check.cmake).
function(fw_library name)
  cmake_parse_arguments(FW "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
  add_library(${name} STATIC ${FW_SOURCES} ${FW_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}>)
  if(FW_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${FW_PUBLIC_INCLUDE})
  endif()
  if(FW_DEPS)
    target_link_libraries(${name} PUBLIC ${FW_DEPS})
  endif()
  fw_target_check_library(${name})
endfunction()

# fw_test_code(TARGET...)
# Test code (tests, their harness and support) is built for a short compile:
# without optimisation (the firmware libraries under test keep theirs), and as
# one translation unit per target (a unity build), so that GoogleTest's
# headers are read and its templates instantiated once per test program
# instead of once per file. The files of one program therefore share one
# anonymous namespace: their file-local helpers carry names of their own (a
# clash of two definitions stops the compile), and what several files use is
# in the program's support header.
set(TEST_CXX_FLAGS -O0)
function(fw_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${TEST_CXX_FLAGS})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endforeach()
endfunction()

# fw_unit_test(NAME SOURCES... DEPS lib...)
# A GoogleTest binary; each test case becomes its own CTest test. A test on
# the simulated core names its harness in DEPS (sim_test_harness, or
# runtime_test_harness with the runtime started).
function(fw_unit_test name)
  cmake_parse_arguments(UT "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${UT_SOURCES} ${UT_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${UT_DEPS} sim_test_main GTest::gtest GTest::gmock Threads::Threads)
  fw_test_code(${name})
  if(NOT UT_TIMEOUT)
    set(UT_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT ${UT_TIMEOUT})
endfunction()

# EXCLUDE_FOLDERS (cache, paths from the source root) leaves folders out of a build.
set(EXCLUDE_FOLDERS "" CACHE STRING "folders left out of the build")

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(add_child_folders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    if(rel IN_LIST EXCLUDE_FOLDERS)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
