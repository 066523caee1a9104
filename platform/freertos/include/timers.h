// Software timers and deferred calls, run by the timer task "TimersSrv".
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs callbacks at a later tick, or functions handed over from tasks and interrupts, all in one
// timer task. Nearly every timer macro only queues a command, so a call's success means that it
// was queued, not that it has taken effect. Since the callbacks share that task, one that blocks
// delays all other timers and pended calls.
struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void*, uint32_t);

#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)
// Commands numbered from here on come from interrupts. It shares the value 6 with the first of
// them, so a new task command must stay below it.
#define tmrFIRST_FROM_ISR_COMMAND ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks, UBaseType_t uxAutoReload,
                                 void* pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);
BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, BaseType_t xCommandID, TickType_t xOptionalValue,
                                        BaseType_t* pxHigherPriorityTaskWoken, TickType_t xTicksToWait);
BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, BaseType_t xCommandID, TickType_t xOptionalValue,
                                       BaseType_t* pxHigherPriorityTaskWoken, TickType_t xTicksToWait);
// Sends the tick of the call, so the period counts from there and not from when the timer task
// gets to it: started at 1000 with a period of 50 and handled at 1003, the timer expires at 1050.
#define xTimerStart(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (w))
#define xTimerStop(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_STOP, 0U, NULL, (w))
// Also starts a timer that is dormant.
#define xTimerChangePeriod(t, p, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_CHANGE_PERIOD, (p), NULL, (w))
// The timer's static buffer must not be reused until the timer task has carried out the delete.
#define xTimerDelete(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_DELETE, 0U, NULL, (w))
#define xTimerReset(t, w) xTimerGenericCommandFromTask((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (w))
#define xTimerStartFromISR(t, woken) \
  xTimerGenericCommandFromISR((t), tmrCOMMAND_START_FROM_ISR, xTaskGetTickCountFromISR(), (woken), 0U)
#define xTimerStopFromISR(t, woken) xTimerGenericCommandFromISR((t), tmrCOMMAND_STOP_FROM_ISR, 0, (woken), 0U)
#define xTimerChangePeriodFromISR(t, p, woken) \
  xTimerGenericCommandFromISR((t), tmrCOMMAND_CHANGE_PERIOD_FROM_ISR, (p), (woken), 0U)
#define xTimerResetFromISR(t, woken) \
  xTimerGenericCommandFromISR((t), tmrCOMMAND_RESET_FROM_ISR, xTaskGetTickCountFromISR(), (woken), 0U)

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

// From a callback in the timer task itself, pass no wait: the task that empties the queue would be
// waiting for space in it.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken);

// Called by the kernel at scheduler start.
BaseType_t xTimerCreateTimerTask(void);

#ifdef __cplusplus
}
#endif
