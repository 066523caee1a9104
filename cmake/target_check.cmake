# Compile-only check of the chip build: firmware sources that talk to the
# hardware are compiled with the ARM toolchain for the Cortex-M4F (no link), so
# the target side of the hardware seam keeps compiling.
find_program(ARM_CXX arm-none-eabi-g++)

set(TARGET_CHECK_FLAGS -std=gnu++20 -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard
    -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Werror=format -Os)

# fw_target_check(NAME SOURCES... LIKE host_target)
# Compiles SOURCES for the chip with the include directories of `host_target`.
function(fw_target_check name)
  cmake_parse_arguments(TC "" "LIKE" "SOURCES" ${ARGN})
  if(NOT ARM_CXX)
    message(FATAL_ERROR "arm-none-eabi-g++ is missing: run scripts/setup")
  endif()
  set(outputs)
  set(includes "$<TARGET_PROPERTY:${TC_LIKE},INCLUDE_DIRECTORIES>")
  foreach(src ${TC_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(out ${CMAKE_BINARY_DIR}/target-check/${name}/${base}.o)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/target-check/${name}
      COMMAND ${ARM_CXX} ${TARGET_CHECK_FLAGS} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" -c ${src} -o ${out}
      DEPENDS ${src}
      IMPLICIT_DEPENDS CXX ${src}
      COMMAND_EXPAND_LISTS
      COMMENT "Target compile check: ${base}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(target_check_${name} ALL DEPENDS ${outputs})
endfunction()
