// The record registry: the system's named shared objects and its only
// start-up synchronisation.
//
// A service publishes its instance under a lower-case name with
// vexu_record_create; any thread obtains it with vexu_record_open, which waits
// until the name has been created. Services start without waiting for each
// other: readiness is expressed by when each record is created. Names are
// compared by content; the registry keeps the caller's pointer, so names must
// live as long as the system (string literals). Records are never removed.
//
// A name is created once. Only a record created with NULL data may be created
// again with NULL, which changes nothing; any other second create crashes
// ("vexu_check failed"), as do a NULL name, use before vexu_record_init and a
// close of a name never opened or created. Threads only.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuRecord VexuRecord;

// The one registry, made by vexu_record_init; NULL before.
extern VexuRecord* vexu_record;

// Makes the registry; called once by vexu_init, before any thread runs.
void vexu_record_init(void);
// Publishes `data` (NULL is a valid value) under `name` and releases every
// thread waiting for it.
void vexu_record_create(const char* name, void* data);
// The record's data, waiting without limit until `name` has been created.
// Counts one holder.
void* vexu_record_open(const char* name);
// Counts one holder less; the data stays valid.
void vexu_record_close(const char* name);

VEXU_EXTERN_C_END
