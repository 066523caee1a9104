// Event groups.
#pragma once

#include "FreeRTOS.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lets tasks wait on groups of flag bits that tasks and interrupts change. A task's set or clear
// acts at once, while a set or clear from an interrupt queues the matching callback to the timer
// task, so the group must stay alive until such queued calls have run.
struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);
// A timeout returns the bits too, so the caller must test them to learn whether the wait was met.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
// Deferred to the timer task; fail when its command queue is full.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear);
// Clearing 0 bits leaves the group as it is and returns its value.
#define xEventGroupGetBits(g) xEventGroupClearBits((g), 0)

void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif
