# debian_source(PACKAGE MARKER OUT)
# Finds Debian's source package PACKAGE unpacked under build/third_party (the
# folder that holds MARKER, a path inside the package), fetching it with
# `apt-get source` on the first configure; sets OUT to its folder. Once
# unpacked, configuring needs no network. scripts/setup adds the deb-src list.
set(DEBIAN_SOURCE_PARENT ${CMAKE_BINARY_DIR}/third_party)

function(_debian_source_find package marker out)
  file(GLOB dirs LIST_DIRECTORIES true ${DEBIAN_SOURCE_PARENT}/${package}-*)
  set(found "")
  foreach(d ${dirs})
    if(EXISTS ${d}/${marker})
      set(found ${d})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(debian_source package marker out)
  _debian_source_find(${package} ${marker} found)
  if(NOT found)
    file(MAKE_DIRECTORY ${DEBIAN_SOURCE_PARENT})
    message(STATUS "Fetching Debian's ${package} source package into ${DEBIAN_SOURCE_PARENT}")
    execute_process(COMMAND apt-get source -qq ${package}
                    WORKING_DIRECTORY ${DEBIAN_SOURCE_PARENT}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    _debian_source_find(${package} ${marker} found)
    if(NOT found)
      message(FATAL_ERROR "apt-get source ${package} failed (${rc}): ${err}\n"
                          "scripts/setup adds the deb-src list it needs.")
    endif()
  endif()
  message(STATUS "${package} source: ${found}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
