// lwIP's system port on the core runtime: mutexes are VexuMutex, mailboxes are
// VexuMessageQueue of single pointers, threads are VexuThread. There are no
// semaphores: without netconn or sockets lwIP never waits on one.
#ifndef LWIP_ARCH_SYS_ARCH_H
#define LWIP_ARCH_SYS_ARCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VexuMutex;
struct VexuMessageQueue;
struct SysThread;

// NULL means not created.
typedef struct VexuMutex* sys_mutex_t;
typedef struct VexuMessageQueue* sys_mbox_t;
// The value of sys_arch_protect, always 1.
typedef int sys_prot_t;
// The thread wrapper (see lwip_glue.h).
typedef struct SysThread* sys_thread_t;
// Declared so that lwIP's headers compile; nothing creates one.
typedef void* sys_sem_t;

#define sys_mutex_valid(mutex) (*(mutex) != NULL)
#define sys_mutex_set_invalid(mutex) (*(mutex) = NULL)
#define sys_mbox_valid(mbox) (*(mbox) != NULL)
#define sys_mbox_set_invalid(mbox) (*(mbox) = NULL)
#define sys_sem_valid(sem) (*(sem) != NULL)
#define sys_sem_set_invalid(sem) (*(sem) = NULL)

// Sleeping is a plain kernel delay (lwIP's own form needs a semaphore).
void sys_msleep(uint32_t ms);
#define sys_msleep sys_msleep

#ifdef __cplusplus
}
#endif

#endif  // LWIP_ARCH_SYS_ARCH_H
