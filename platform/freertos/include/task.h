// Tasks, scheduler, ticks, notifications.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates and schedules tasks, keeps the tick time they sleep on, and gives each task indexed
// notification slots that serve as light semaphores, counters or flag words. The port drives it
// from two interrupts: the tick handler advances time and learns whether a switch is due, and the
// switch handler has the next task chosen. Stacks and control blocks come from the caller, or from
// the application hooks for the kernel's own tasks. The notification macros fill in slot 0 or a
// given index and end in a few generic functions.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

// What a notification does to the slot's value: nothing, OR, add one, replace, or replace only if
// no earlier notification is still pending; in that last case the call fails.
typedef enum { eNoAction = 0, eSetBits, eIncrement, eSetValueWithOverwrite, eSetValueWithoutOverwrite } eNotifyAction;

// Start of a wait. The overflow count is kept beside the tick so that a wait that spans the wrap
// of the 32-bit tick counter is still measured correctly.
typedef struct xTIME_OUT {
  BaseType_t xOverflowCount;
  TickType_t xTimeOnEntering;
} TimeOut_t;

typedef struct xTASK_STATUS {
  TaskHandle_t xHandle;
  const char* pcTaskName;
  UBaseType_t xTaskNumber;
  eTaskState eCurrentState;
  UBaseType_t uxCurrentPriority;
  UBaseType_t uxBasePriority;
  configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
  StackType_t* pxStackBase;
  StackType_t* pxEndOfStack;  // last word of the stack (highest address)
  // The least free stack the task has ever had, in stack words, not the amount used: a value near
  // 0 means it came close to overflowing.
  uint16_t usStackHighWaterMark;
} TaskStatus_t;

#define tskIDLE_PRIORITY ((UBaseType_t)0U)
#define tskDEFAULT_INDEX_TO_NOTIFY 0

// Suspended is 0, so testing the state for non-zero does not tell whether the scheduler is
// running; compare with the names.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Returns the previous mask, which must be handed to the matching exit so that nested interrupts
// do not unmask too early.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
// Raises BASEPRI, so interrupts more urgent than the kernel's ceiling still run. The enabling
// macro sets it to 0 whatever the nesting, so do not use this pair inside a critical section.
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Creation and deletion.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);

// Control.
void vTaskDelay(TickType_t xTicksToDelay);
// Counts from the previous wake time, not from now, so a period does not drift: with a last wake
// at 100 and an increment of 10 the task wakes at 110, even if its work took 4 ticks. The stored
// time is moved on by the call.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement) \
  ((void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement)))
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
eTaskState eTaskGetState(TaskHandle_t xTask);
void vTaskGetInfo(TaskHandle_t xTask, TaskStatus_t* pxTaskStatus, BaseType_t xGetFreeStackSpace, eTaskState eState);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);

// Scheduler.
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
// Stops task switches but not interrupts. Calls nest, each needs its own resume, and the caller
// must not block in between.
void vTaskSuspendAll(void);
// Returns pdTRUE when resuming has already caused a switch, so the caller need not yield again.
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

// Utilities.
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetHandle(const char* pcNameToQuery);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
// The index must lie below the number of pointers configured per task.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* pulTotalRunTime);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
// Lets a wait resume after an early wake without starting over: with 50 ticks to wait and 20 gone,
// it leaves 30 and returns pdFALSE. Once the time is used up it returns pdTRUE.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);
BaseType_t xTaskCatchUpTicks(TickType_t xTicksToCatchUp);

// Notifications (indexed slots).
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
// The entry mask is applied only if no notification is pending yet, the exit mask after the value
// has been read out.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
// Clearing on exit makes the slot act as a binary semaphore; otherwise each take lowers the count
// by one, as a counting semaphore does. Returns the value before that change, 0 on timeout.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

#define xTaskNotify(t, v, a) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL)
#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotifyAndQuery(t, v, a, p) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), (p))
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyFromISR(t, v, a, w) xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL, (w))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyWait(ce, cx, v, t) xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (ce), (cx), (v), (t))
#define xTaskNotifyWaitIndexed(i, ce, cx, v, t) xTaskGenericNotifyWait((i), (ce), (cx), (v), (t))
// The value passed is 0 because an increment ignores it.
#define xTaskNotifyGive(t) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(t, w) vTaskGenericNotifyGiveFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (w))
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define ulTaskNotifyTake(c, t) ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (c), (t))
#define ulTaskNotifyTakeIndexed(i, c, t) ulTaskGenericNotifyTake((i), (c), (t))
#define xTaskNotifyStateClear(t) xTaskGenericNotifyStateClear((t), tskDEFAULT_INDEX_TO_NOTIFY)
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define ulTaskNotifyValueClear(t, b) ulTaskGenericNotifyValueClear((t), tskDEFAULT_INDEX_TO_NOTIFY, (b))
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))

// Called by the port.
BaseType_t xTaskIncrementTick(void);
// The port calls this with kernel interrupts masked and then resumes the task left as current.
void vTaskSwitchContext(void);

// Application hooks the kernel calls for the memory of its own tasks.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
