# lwIP from Debian's source package at its pinned version, unpacked into the
# checkout's third_party/ (nothing of it is committed; see
# cmake/debian_source.cmake) and compiled with the firmware's own options and
# system port (targets/r39/lwip).
#
# Only what an IPv6-only stack run through the tcpip thread needs is compiled:
# the core, its IPv6 half, the tcpip API and Ethernet framing.

set(LWIP_PORT_DIR ${CMAKE_SOURCE_DIR}/targets/r39/lwip)

include(cmake/debian_source.cmake)
debian_source(lwip LWIP_SOURCE_DIR)

set(LWIP_SRC ${LWIP_SOURCE_DIR}/src)
file(GLOB LWIP_CORE_SOURCES ${LWIP_SRC}/core/*.c ${LWIP_SRC}/core/ipv6/*.c)
add_library(lwip_fw STATIC ${LWIP_CORE_SOURCES} ${LWIP_SRC}/api/tcpip.c
            ${LWIP_SRC}/netif/ethernet.c)
target_include_directories(lwip_fw SYSTEM PUBLIC ${LWIP_PORT_DIR} ${LWIP_SRC}/include)
target_compile_options(lwip_fw PRIVATE -w)
set_target_properties(lwip_fw PROPERTIES C_STANDARD 99)
# The system port (sys_* functions) lives with the target; the two libraries
# call each other.
target_link_libraries(lwip_fw PUBLIC lwip_glue)
