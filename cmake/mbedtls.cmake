# mbedTLS from Debian's source package at its pinned version, unpacked into
# the checkout's third_party/ (nothing of it is committed; see
# cmake/debian_source.cmake) and compiled with the firmware's own
# configuration, threading and PSA storage glue (the target's mbedtls folder).

set(MBEDTLS_CONFIG_DIR ${FIRMWARE_TARGET_DIR}/mbedtls)
# Host-thread glue of the checks and host tools below.
set(MBEDTLS_HOST_DIR ${CMAKE_SOURCE_DIR}/platform/simplicity/mbedtls/test)

include(cmake/debian_source.cmake)
debian_source(mbedtls MBEDTLS_SOURCE_DIR)

file(GLOB MBEDTLS_LIBRARY_SOURCES ${MBEDTLS_SOURCE_DIR}/library/*.c)
# psa_its.c: the PSA storage layer's internal trusted storage.
add_library(mbedtls_fw STATIC ${MBEDTLS_LIBRARY_SOURCES} ${MBEDTLS_CONFIG_DIR}/psa_its.c)
target_include_directories(mbedtls_fw SYSTEM PUBLIC ${MBEDTLS_CONFIG_DIR} ${MBEDTLS_SOURCE_DIR}/include)
target_include_directories(mbedtls_fw PRIVATE ${MBEDTLS_SOURCE_DIR}/library)
target_compile_definitions(mbedtls_fw PUBLIC MBEDTLS_CONFIG_FILE="mbedtls_config.h")
target_compile_options(mbedtls_fw PRIVATE -w)
set_target_properties(mbedtls_fw PROPERTIES C_STANDARD 99)
# The firmware's PSA storage glue compiles for the chip too.
fw_target_check(mbedtls_its SOURCES ${MBEDTLS_CONFIG_DIR}/psa_its.c LIKE mbedtls_fw)

# The host side's own build (the models, the host tools, the end-to-end
# tests' checks): the C library's allocator and POSIX mutexes
# (sim/mbedtls/mbedtls_host_config.h). Its names carry the prefix host_
# (mbedtls_host_names.h, generated once per source tree), so that the firmware
# executable links both builds and neither calls into the other. Its users
# link it PRIVATE: no firmware source sees its settings.
set(MBEDTLS_HOST_DIR_CONFIG ${CMAKE_SOURCE_DIR}/sim/mbedtls)
get_filename_component(mbedtls_tree ${MBEDTLS_SOURCE_DIR} NAME)
set(MBEDTLS_HOST_NAMES_DIR ${CMAKE_BINARY_DIR}/generated/mbedtls_host/${mbedtls_tree})
set(MBEDTLS_HOST_NAMES ${MBEDTLS_HOST_NAMES_DIR}/mbedtls_host_names.h)
set(MBEDTLS_HOST_NAMES_SCRIPT ${MBEDTLS_HOST_DIR_CONFIG}/host_names.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MBEDTLS_HOST_NAMES_SCRIPT})
if(NOT EXISTS ${MBEDTLS_HOST_NAMES} OR ${MBEDTLS_HOST_NAMES_SCRIPT} IS_NEWER_THAN ${MBEDTLS_HOST_NAMES})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${MBEDTLS_SOURCE_DIR} -DOUTPUT=${MBEDTLS_HOST_NAMES}
                          -P ${MBEDTLS_HOST_NAMES_SCRIPT} COMMAND_ERROR_IS_FATAL ANY)
endif()
add_library(mbedtls_host STATIC ${MBEDTLS_LIBRARY_SOURCES})
target_include_directories(mbedtls_host SYSTEM PUBLIC ${MBEDTLS_HOST_DIR_CONFIG} ${MBEDTLS_HOST_NAMES_DIR}
                                                      ${MBEDTLS_SOURCE_DIR}/include)
target_include_directories(mbedtls_host PRIVATE ${MBEDTLS_SOURCE_DIR}/library)
target_compile_definitions(mbedtls_host PUBLIC MBEDTLS_CONFIG_FILE="mbedtls_host_config.h"
                                                  MBEDTLS_FIRMWARE_CONFIG_FILE="${MBEDTLS_CONFIG_DIR}/mbedtls_config.h")
target_compile_options(mbedtls_host PRIVATE -w)
set_target_properties(mbedtls_host PROPERTIES C_STANDARD 99)
target_link_libraries(mbedtls_host PUBLIC Threads::Threads)

# mbedTLS's own checks, built against the same configuration: the self-test
# and the test suites of the modules the configuration enables. They run on
# host threads (host_platform.c gives them host mutexes) and are the only host
# code that calls the firmware's build. They are test code, compiled as the
# project's own tests are (TEST_CXX_FLAGS: without optimisation, for a short
# compile); the library they check keeps its optimisation.
set(MBEDTLS_TEST_DIR ${MBEDTLS_SOURCE_DIR}/tests)
file(GLOB MBEDTLS_TEST_HELPERS ${MBEDTLS_TEST_DIR}/src/*.c ${MBEDTLS_TEST_DIR}/src/drivers/*.c)
# host_platform.c is linked as an object: its constructor must run in every
# program (and as an object, not a source, it leaves the consumers' own
# sources and precompiled headers alone).
add_library(mbedtls_host_platform OBJECT ${MBEDTLS_HOST_DIR}/host_platform.c)
target_link_libraries(mbedtls_host_platform PRIVATE mbedtls_fw)
# The suites store persistent keys: the firmware's storage built to take them
# (PSA_ITS_SUITES), linked as an object, comes before the library's, which
# refuses them.
add_library(mbedtls_test_its OBJECT ${MBEDTLS_CONFIG_DIR}/psa_its.c)
target_compile_definitions(mbedtls_test_its PRIVATE PSA_ITS_SUITES)
target_link_libraries(mbedtls_test_its PRIVATE mbedtls_fw)
target_include_directories(mbedtls_test_its PRIVATE ${MBEDTLS_SOURCE_DIR}/library)
add_library(mbedtls_test_support STATIC ${MBEDTLS_TEST_HELPERS})
target_include_directories(mbedtls_test_support PUBLIC ${MBEDTLS_TEST_DIR}/include ${MBEDTLS_SOURCE_DIR}/library)
target_link_libraries(mbedtls_test_support PUBLIC mbedtls_fw Threads::Threads)
target_compile_options(mbedtls_test_support PRIVATE -w ${TEST_CXX_FLAGS})
target_sources(mbedtls_test_support INTERFACE $<TARGET_OBJECTS:mbedtls_host_platform> $<TARGET_OBJECTS:mbedtls_test_its>)

add_executable(mbedtls_selftest ${MBEDTLS_SOURCE_DIR}/programs/test/selftest.c)
target_link_libraries(mbedtls_selftest PRIVATE mbedtls_test_support)
target_compile_options(mbedtls_selftest PRIVATE -w ${TEST_CXX_FLAGS})
add_test(NAME mbedtls.selftest COMMAND mbedtls_selftest)

# The suites' code is generated by the system's interpreter (scripts/setup
# installs it) where there is one: a version manager's wrapper first on PATH
# adds a second of start-up to each suite's generation.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter)
# Each entry: the suite's .function name and, after a colon, its data file
# when that differs.
set(MBEDTLS_SUITES
  aes:aes.ecb aes:aes.cbc aes:aes.rest asn1parse asn1write base64 bignum:bignum.misc ccm cipher:cipher.aes
  cmac ctr_drbg ecdh ecdsa ecp entropy gcm:gcm.aes128_en hkdf hmac_drbg:hmac_drbg.misc md mdx oid pem pk
  pkcs5 pkparse pkwrite psa_crypto psa_crypto_hash psa_crypto_init shax x509write)
if(Python3_Interpreter_FOUND)
  set(MBEDTLS_SUITE_OUT ${CMAKE_BINARY_DIR}/mbedtls_suites)
  file(MAKE_DIRECTORY ${MBEDTLS_SUITE_OUT})
  foreach(entry ${MBEDTLS_SUITES})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 suite)
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 data)
    else()
      set(data ${suite})
    endif()
    set(S ${MBEDTLS_TEST_DIR}/suites)
    add_custom_command(
      OUTPUT ${MBEDTLS_SUITE_OUT}/test_suite_${data}.c ${MBEDTLS_SUITE_OUT}/test_suite_${data}.datax
      COMMAND ${Python3_EXECUTABLE} ${MBEDTLS_TEST_DIR}/scripts/generate_test_code.py
              -f ${S}/test_suite_${suite}.function -d ${S}/test_suite_${data}.data
              -t ${S}/main_test.function -p ${S}/host_test.function -s ${S}
              --helpers-file ${S}/helpers.function -o ${MBEDTLS_SUITE_OUT}
      DEPENDS ${S}/test_suite_${suite}.function ${S}/test_suite_${data}.data
      VERBATIM)
    add_executable(test_suite_${data} ${MBEDTLS_SUITE_OUT}/test_suite_${data}.c)
    set_target_properties(test_suite_${data} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MBEDTLS_SUITE_OUT})
    target_link_libraries(test_suite_${data} PRIVATE mbedtls_test_support)
    target_compile_options(test_suite_${data} PRIVATE -w ${TEST_CXX_FLAGS})
    add_test(NAME mbedtls.suite.${data} COMMAND test_suite_${data} WORKING_DIRECTORY ${MBEDTLS_SUITE_OUT})
  endforeach()
endif()
