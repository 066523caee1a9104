// lwIP options of this firmware: an IPv6-only stack for the Matter device,
// run in its own thread ("LwipWorker") and reached through the tcpip API with
// the core lock. No IPv4, DHCP, DNS, netconn or sockets.
#ifndef LWIPOPTS_H
#define LWIPOPTS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
// The firmware heap (zero-filled, crashes on exhaustion) and the core-lock
// check of the system port.
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
void sys_check_core_locking(void);
#ifdef __cplusplus
}
#endif

// ---- Operating system ------------------------------------------------------
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
// Received frames are queued for lwIP's thread (tcpip_input posts without
// waiting), so the network processor's receive thread never blocks on lwIP.
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
// No TCPIP_THREAD_PRIO: sys_thread_new starts lwIP's thread at the firmware's
// default thread priority (16), as it does every thread lwIP starts; the
// priority lwIP passes (its own default) is not applied.
#define TCPIP_MBOX_SIZE 6
// Every call into the core checks that its thread holds the core lock.
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()

// ---- Memory ----------------------------------------------------------------
// Variable-size allocations (RAM packet buffers) go to the firmware heap,
// which zero-fills, so calloc is a plain allocation. The fixed-size pools,
// the 64 packet buffers of 1516 bytes among them, are static.
#define MEM_LIBC_MALLOC 1
#define mem_clib_malloc pvPortMalloc
#define mem_clib_free vPortFree
#define mem_clib_calloc(count, size) pvPortMalloc((count) * (size))
#if defined(__arm__)
#define MEM_ALIGNMENT 4
#else
#define MEM_ALIGNMENT 8
#endif
#define MEMP_MEM_MALLOC 0
#define PBUF_POOL_SIZE 64
#define PBUF_POOL_BUFSIZE 1516

// ---- Protocols -------------------------------------------------------------
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
#if !defined(__arm__)
// Reassembly keeps its bookkeeping in the fragment header's place, which only
// fits 32-bit pointers; with 64-bit pointers the header is copied aside.
#define IPV6_FRAG_COPYHEADER 1
#endif
#define LWIP_ICMP6 1
#define LWIP_ETHERNET 1
#define LWIP_ARP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_RAW 1

// ---- Interfaces and APIs -----------------------------------------------------
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0

// ---- Diagnostics -----------------------------------------------------------
#define LWIP_STATS 0

#endif  // LWIPOPTS_H
