# The chip build's check: every firmware source (core_libs, lib, targets,
# applications), mbedTLS and lwIP with the firmware's settings, and the target
# side of the hardware seam are compiled with the ARM toolchain for the
# Cortex-M4F, so the target path keeps compiling. The firmware's objects, with
# mbedTLS, lwIP, newlib and libgcc, are then linked into the chip's image
# (scripts/chip-link): what stays undefined there must be exactly the platform's
# symbols (the target's platform_symbols.txt), and every thread's worst-case
# stack there must leave the margin (scripts/stack-check).
#
# TARGET_CHECK: "auto" checks when arm-none-eabi-g++ is present (not in the
# sanitizer, fuzz and ThreadSanitizer builds, which compile the same sources
# again), "required" fails the configure without it (CI), "off" leaves the
# check out.
set(TARGET_CHECK auto CACHE STRING "compile the firmware for the chip too: auto, required or off")
set_property(CACHE TARGET_CHECK PROPERTY STRINGS auto required off)
find_program(ARM_CXX arm-none-eabi-g++)
find_program(ARM_CC arm-none-eabi-gcc)

if(TARGET_CHECK STREQUAL "required")
  if(NOT ARM_CXX OR NOT ARM_CC)
    message(FATAL_ERROR "arm-none-eabi-g++ is missing: run scripts/setup")
  endif()
  set(TARGET_CHECK_ON ON)
elseif(TARGET_CHECK STREQUAL "auto" AND ARM_CXX AND ARM_CC AND NOT SANITIZE AND NOT FUZZ AND NOT TSAN)
  set(TARGET_CHECK_ON ON)
else()
  set(TARGET_CHECK_ON OFF)
  message(STATUS "Target compile check: off (TARGET_CHECK=${TARGET_CHECK})")
endif()

set(TARGET_CHECK_ARCH_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard
    -ffunction-sections -fdata-sections -Wall -Werror=format -Os
    -fstack-usage -fcallgraph-info=su)
set(TARGET_CHECK_FLAGS -std=gnu++20 -fno-exceptions -fno-rtti ${TARGET_CHECK_ARCH_FLAGS})
set(TARGET_CHECK_C_FLAGS -std=gnu11 ${TARGET_CHECK_ARCH_FLAGS})
# The folders whose libraries are firmware: each fw_library there is checked.
set(TARGET_CHECK_FOLDERS core_libs lib targets applications)

# fw_target_check(NAME SOURCES... LIKE host_target [THIRD_PARTY])
# Compiles SOURCES for the chip with the include directories and definitions
# of `host_target`; one object per source under target-check/, by its path,
# with GCC's frame sizes (.su) and call graph (.ci) beside it. THIRD_PARTY:
# upstream sources, whose warnings are not this project's. An object joins the
# chip's image unless its source lies in platform/ (the stand-ins of the chip's
# platform and the seam) or in a check/ folder (compile-only checks of
# headers). The compiler cache is not used: it restores the object and its .su
# but not the .ci.
function(fw_target_check name)
  cmake_parse_arguments(TC "THIRD_PARTY" "LIKE" "SOURCES" ${ARGN})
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
    if(TC_THIRD_PARTY)
      list(APPEND flags -w)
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
      COMMAND ${compiler} ${flags} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>" -MD -MF ${out}.d -c ${src} -o ${out}
      DEPENDS ${src}
      DEPFILE ${out}.d
      COMMAND_EXPAND_LISTS
      COMMENT "Target compile check: ${rel}"
      VERBATIM)
    list(APPEND outputs ${out})
    if(NOT rel MATCHES "^platform/" AND NOT rel MATCHES "/check/")
      set_property(GLOBAL APPEND PROPERTY TARGET_CHECK_IMAGE_OBJECTS ${out})
    endif()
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

# mbedTLS's library and lwIP's core, as the firmware builds them (the sources
# of mbedtls_fw and lwip_fw that come from third_party/; their glue in
# the target's folder is checked where it is built). entropy_poll.c is left out: its
# platform entropy source reads the host's /dev/urandom or getrandom and stops
# the compile for any other system. Its mbedtls_platform_entropy_poll stays
# undefined in the chip's image, listed with the platform's symbols: the chip's
# random generator supplies it.
function(_fw_target_check_third_party)
  foreach(lib mbedtls_fw lwip_fw)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(sources ${lib} SOURCES)
    set(upstream)
    foreach(src ${sources})
      if(src MATCHES "^${CMAKE_SOURCE_DIR}/third_party/" AND NOT src MATCHES "/entropy_poll\\.c$")
        list(APPEND upstream ${src})
      endif()
    endforeach()
    fw_target_check(${lib} SOURCES ${upstream} LIKE ${lib} THIRD_PARTY)
  endforeach()
  # Deferred once more: it runs after every library's check is declared.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _fw_chip_link)
endfunction()

# The chip's image: every image object with newlib and libgcc, kept from the
# program's entry and the vector table's handlers (--gc-sections); the symbols
# left undefined are checked against the platform's list.
set(TARGET_CHECK_PLATFORM_SYMBOLS ${FIRMWARE_TARGET_DIR}/platform_symbols.txt)
# The stack check's figures by task name (see below).
set(TARGET_CHECK_STACK_FIGURES ${CMAKE_BINARY_DIR}/target-check/stack-figures.txt)
function(_fw_chip_link)
  get_property(objects GLOBAL PROPERTY TARGET_CHECK_IMAGE_OBJECTS)
  list(JOIN objects "\n" lines)
  set(list_file ${CMAKE_BINARY_DIR}/target-check/image-objects.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n")
  # The stack check reads the target's annotations and platform list from it.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/target-check/target-dir.txt CONTENT "${FIRMWARE_TARGET_DIR}\n")
  set(image ${CMAKE_BINARY_DIR}/target-check/chip-image.elf)
  # The firmware's own link puts the C library's output on the firmware's
  # streams (--wrap): the image is linked the same way.
  set(wraps)
  if(TARGET firmware)
    get_target_property(options firmware LINK_OPTIONS)
    foreach(option ${options})
      if(option MATCHES "^LINKER:(--wrap=.*)$")
        list(APPEND wraps --link-option=-Wl,${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/chip-link --cxx ${ARM_CXX} --objects ${list_file}
            --symbols ${TARGET_CHECK_PLATFORM_SYMBOLS} ${wraps} -o ${image}
    DEPENDS ${objects} ${list_file} ${TARGET_CHECK_PLATFORM_SYMBOLS} ${CMAKE_SOURCE_DIR}/scripts/chip-link
    COMMENT "Target link check: the chip's image and its undefined symbols"
    VERBATIM)
  add_custom_target(target_check_link ALL DEPENDS ${image})

  # Every thread's worst-case stack on the chip (scripts/stack-check, from the
  # image objects' .su and .ci files): the build fails when a thread has less
  # than the margin to spare, or when the check would have to guess. The table
  # is written only when it passes; the figures by task name always, for the
  # board's kernel to report a task's stack left (`top`'s "Stack Min").
  set(stack_table ${CMAKE_BINARY_DIR}/target-check/stack-check.txt)
  add_custom_command(
    OUTPUT ${stack_table}
    BYPRODUCTS ${TARGET_CHECK_STACK_FIGURES}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/stack-check --table ${stack_table}
            --figures ${TARGET_CHECK_STACK_FIGURES} ${CMAKE_BINARY_DIR}
    DEPENDS ${image} ${CMAKE_SOURCE_DIR}/scripts/stack-check ${FIRMWARE_TARGET_DIR}/stack_calls.txt
            ${CMAKE_SOURCE_DIR}/docs/resources.md ${CMAKE_SOURCE_DIR}/applications/launcher.cmake
    COMMENT "Target stack check: every thread's worst case on the chip"
    VERBATIM)
  add_custom_target(target_check_stack ALL DEPENDS ${stack_table})
endfunction()

if(TARGET_CHECK_ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _fw_target_check_third_party)
endif()
