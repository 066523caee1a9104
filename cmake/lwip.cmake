# lwIP from Debian's source package at its pinned version, unpacked into the
# checkout's third_party/ (nothing of it is committed; see
# cmake/debian_source.cmake) and compiled with the firmware's own options and
# system port (the target's lwip folder).
#
# Only what an IPv6-only stack run through the tcpip thread needs is compiled:
# the core, its IPv6 half, the tcpip API and Ethernet framing.

set(LWIP_PORT_DIR ${FIRMWARE_TARGET_DIR}/lwip)

include(cmake/debian_source.cmake)
debian_source(lwip LWIP_SOURCE_DIR)

set(LWIP_SRC ${LWIP_SOURCE_DIR}/src)
file(GLOB LWIP_CORE_SOURCES ${LWIP_SRC}/core/*.c ${LWIP_SRC}/core/ipv6/*.c)
# The system port (sys_* functions, the target's lwip/lwip_glue.cpp) lives with
# the target but is built into lwIP's library: lwIP calls it and it calls lwIP
# back. lwip_glue names the same library.
add_library(lwip_fw STATIC ${LWIP_CORE_SOURCES} ${LWIP_SRC}/api/tcpip.c
            ${LWIP_SRC}/netif/ethernet.c ${LWIP_PORT_DIR}/lwip_glue.cpp)
add_library(lwip_glue ALIAS lwip_fw)
target_include_directories(lwip_fw SYSTEM PUBLIC ${LWIP_PORT_DIR} ${LWIP_SRC}/include)
target_compile_options(lwip_fw PRIVATE $<$<COMPILE_LANGUAGE:C>:-w> $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_CXX_FLAGS}>)
set_target_properties(lwip_fw PROPERTIES C_STANDARD 99)
target_link_libraries(lwip_fw PUBLIC vexu_core)
fw_target_check(lwip_port SOURCES ${LWIP_PORT_DIR}/lwip_glue.cpp LIKE lwip_fw)
