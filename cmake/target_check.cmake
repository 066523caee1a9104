# Compile-only check of the chip build: every firmware source (core_libs, lib,
# targets, applications) and the target side of the hardware seam are
# compiled with the ARM toolchain for the Cortex-M4F (no link), so the target
# path keeps compiling.
#
# TARGET_CHECK: "auto" checks when arm-none-eabi-g++ is present (not in the
# sanitizer and fuzz builds, which compile the same sources again), "required"
# fails the configure without it (CI), "off" leaves the check out.
set(TARGET_CHECK auto CACHE STRING "compile the firmware for the chip too: auto, required or off")
set_property(CACHE TARGET_CHECK PROPERTY STRINGS auto required off)
find_program(ARM_CXX arm-none-eabi-g++)
find_program(ARM_CC arm-none-eabi-gcc)

if(TARGET_CHECK STREQUAL "required")
  if(NOT ARM_CXX OR NOT ARM_CC)
    message(FATAL_ERROR "arm-none-eabi-g++ is missing: run scripts/setup")
  endif()
  set(TARGET_CHECK_ON ON)
elseif(TARGET_CHECK STREQUAL "auto" AND ARM_CXX AND ARM_CC AND NOT SANITIZE AND NOT FUZZ)
  set(TARGET_CHECK_ON ON)
else()
  set(TARGET_CHECK_ON OFF)
  message(STATUS "Target compile check: off (TARGET_CHECK=${TARGET_CHECK})")
endif()

set(TARGET_CHECK_ARCH_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard
    -ffunction-sections -fdata-sections -Wall -Werror=format -Os)
set(TARGET_CHECK_FLAGS -std=gnu++20 -fno-exceptions -fno-rtti ${TARGET_CHECK_ARCH_FLAGS})
set(TARGET_CHECK_C_FLAGS -std=gnu11 ${TARGET_CHECK_ARCH_FLAGS})
# The folders whose libraries are firmware: each fw_library there is checked.
set(TARGET_CHECK_FOLDERS core_libs lib targets applications)

# fw_target_check(NAME SOURCES... LIKE host_target)
# Compiles SOURCES for the chip with the include directories and definitions
# of `host_target`; one object per source under target-check/, by its path.
function(fw_target_check name)
  cmake_parse_arguments(TC "" "LIKE" "SOURCES" ${ARGN})
  if(NOT TARGET_CHECK_ON)
    return()
  endif()
  set(outputs)
  set(includes "$<TARGET_PROPERTY:${TC_LIKE},INCLUDE_DIRECTORIES>")
  set(defines "$<TARGET_PROPERTY:${TC_LIKE},COMPILE_DEFINITIONS>")
  foreach(src ${TC_SOURCES})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".cpp")
      set(compiler ${ARM_CXX})
      set(flags ${TARGET_CHECK_FLAGS})
    elseif(ext STREQUAL ".c")
      set(compiler ${ARM_CC})
      set(flags ${TARGET_CHECK_C_FLAGS})
    else()
      continue()
    endif()
    string(FIND "${src}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${src})
    else()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    endif()
    set(out ${CMAKE_BINARY_DIR}/target-check/${rel}.o)
    get_filename_component(out_dir ${out} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${CCACHE_LAUNCHER} ${compiler} ${flags} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>" -MD -MF ${out}.d -c ${src} -o ${out}
      DEPENDS ${src}
      DEPFILE ${out}.d
      COMMAND_EXPAND_LISTS
      COMMENT "Target compile check: ${rel}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  if(outputs)
    add_custom_target(target_check_${name} ALL DEPENDS ${outputs})
  endif()
endfunction()

# Checks the sources of library NAME that lie in the firmware folders (called
# once the whole tree is read, so that sources other folders add count too).
function(_fw_target_check_library name)
  get_target_property(sources ${name} SOURCES)
  get_target_property(dir ${name} SOURCE_DIR)
  set(firmware)
  foreach(src ${sources})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "/.*" "" top "${rel}")
    if(top IN_LIST TARGET_CHECK_FOLDERS)
      list(APPEND firmware ${src})
    endif()
  endforeach()
  fw_target_check(${name} SOURCES ${firmware} LIKE ${name})
endfunction()

# Called by fw_library: the library's firmware sources join the check.
function(fw_target_check_library name)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _fw_target_check_library [[${name}]])")
endfunction()
