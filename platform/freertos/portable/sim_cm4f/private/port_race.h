// The kernel's orderings, told to the race detector (sim/race_detector.h,
// the ThreadSanitizer build): what precedes a give of an object happens
// before what follows its take, and the kernel's copies into and out of its
// objects are left unseen. Outside that build each is nothing. The kernel's
// own sources include it; its users see only portmacro.h.
#pragma once

#include "sim/race_detector.h"

#define portRACE_GIVE(object) sim_race_give(object)
#define portRACE_TAKE(object) sim_race_take(object)
#define portRACE_UNSEEN_BEGIN() sim_race_unseen_begin()
#define portRACE_UNSEEN_END() sim_race_unseen_end()
