// The "nvm_test" shell command: a nested shell to read, write and delete NVM
// objects by key, run a fixed write/read/delete and counter test, and erase
// the whole store.
#pragma once

#include "nvm/nvm.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct PipeSide PipeSide;
typedef struct VexuString VexuString;

typedef struct {
  Nvm* nvm;  // record "nvm", held while the tool runs
} NvmTestApp;

void nvm_test_command(PipeSide* pipe, VexuString* args, void* context);
NvmTestApp* nvm_test_app_alloc(void);
void nvm_test_app_free(NvmTestApp* app);
void nvm_test_motd(void* context);

void nvm_test_read_command(PipeSide* pipe, VexuString* args, void* context);
void nvm_test_write_command(PipeSide* pipe, VexuString* args, void* context);
void nvm_test_del_command(PipeSide* pipe, VexuString* args, void* context);
void nvm_test_test_command(PipeSide* pipe, VexuString* args, void* context);
void nvm_test_erase_command(PipeSide* pipe, VexuString* args, void* context);

VEXU_EXTERN_C_END
