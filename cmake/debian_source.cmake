# debian_source(PACKAGE OUT)
# Sets OUT to the folder of Debian's source package PACKAGE, unpacked at the
# version scripts/third_party.pins gives into third_party/ of the checkout,
# where every build folder finds it. scripts/third-party fetches what is
# missing or not at its pin (scripts/setup runs it; a configure that finds the
# folder short runs it too); once unpacked, configuring needs no network.
set(THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/third_party CACHE PATH "the checkout's unpacked third-party sources")
set(THIRD_PARTY_PINS ${CMAKE_SOURCE_DIR}/scripts/third_party.pins)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${THIRD_PARTY_PINS})

# Sets OUT to the package's folder when it holds the pinned version, else "".
function(_debian_source_pinned package out)
  file(STRINGS ${THIRD_PARTY_PINS} lines REGEX "^${package} ")
  if(NOT lines)
    message(FATAL_ERROR "${package} has no pin in ${THIRD_PARTY_PINS}")
  endif()
  string(REPLACE " " ";" fields "${lines}")
  list(GET fields 1 version)
  list(GET fields 2 sha)
  list(GET fields 3 marker)
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(dir ${THIRD_PARTY_DIR}/${package}-${upstream})
  set(${out} "" PARENT_SCOPE)
  if(EXISTS ${dir}/.pinned AND EXISTS ${dir}/${marker})
    file(READ ${dir}/.pinned stamp)
    string(STRIP "${stamp}" stamp)
    if(stamp STREQUAL "${version} ${sha}")
      set(${out} ${dir} PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(debian_source package out)
  _debian_source_pinned(${package} found)
  if(NOT found)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env THIRD_PARTY_DIR=${THIRD_PARTY_DIR}
                            ${CMAKE_SOURCE_DIR}/scripts/third-party
                    RESULT_VARIABLE rc)
    _debian_source_pinned(${package} found)
    if(NOT found)
      message(FATAL_ERROR "scripts/third-party could not provide ${package} at its pin (${rc}); "
                          "scripts/setup adds the deb-src list it needs.")
    endif()
  endif()
  message(STATUS "${package} source: ${found}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
