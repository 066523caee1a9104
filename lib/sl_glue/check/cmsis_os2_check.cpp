// Compile-only: makes the chip build compile every inline operation of the
// CMSIS-RTOS2 layer, which otherwise only the SDK sources would instantiate.
#include "cmsis_os2.h"

// Taking the address of an inline function forces the compiler to emit its body here. A const
// array would normally have internal linkage and could be dropped along with those bodies; this
// form of extern "C" gives it external linkage, so it stays in the object file. The casts only
// bring different signatures to one element type. A new inline operation in the header needs its
// own row.
extern "C" const void* const cmsis_os2_check_operations[] = {
    reinterpret_cast<const void*>(&osThreadNew),
    reinterpret_cast<const void*>(&osThreadTerminate),
    reinterpret_cast<const void*>(&osThreadGetId),
    reinterpret_cast<const void*>(&osThreadYield),
    reinterpret_cast<const void*>(&osDelay),
    reinterpret_cast<const void*>(&osKernelGetTickCount),
    reinterpret_cast<const void*>(&osKernelGetState),
    reinterpret_cast<const void*>(&osKernelLock),
    reinterpret_cast<const void*>(&osKernelRestoreLock),
    reinterpret_cast<const void*>(&osEventFlagsNew),
    reinterpret_cast<const void*>(&osEventFlagsSet),
    reinterpret_cast<const void*>(&osEventFlagsClear),
    reinterpret_cast<const void*>(&osEventFlagsWait),
    reinterpret_cast<const void*>(&osEventFlagsDelete),
    reinterpret_cast<const void*>(&osMutexNew),
    reinterpret_cast<const void*>(&osMutexAcquire),
    reinterpret_cast<const void*>(&osMutexRelease),
    reinterpret_cast<const void*>(&osMutexGetOwner),
    reinterpret_cast<const void*>(&osMutexDelete),
    reinterpret_cast<const void*>(&osSemaphoreNew),
    reinterpret_cast<const void*>(&osSemaphoreAcquire),
    reinterpret_cast<const void*>(&osSemaphoreRelease),
    reinterpret_cast<const void*>(&osSemaphoreDelete),
};
