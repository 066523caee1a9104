// The launcher: starts every service, then every start-up hook.
#pragma once

#include "firmware_applications_si917/applications.h"

VEXU_EXTERN_C_BEGIN

// Called once by the "Init" thread.
void dravik_init_services(void);
void run_all_services(void);
void run_service(const DravikInternalApplication* service);
void run_all_startup_hooks(void);
void run_startup_hook(const DravikInternalOnStartHook* hook);

VEXU_EXTERN_C_END
