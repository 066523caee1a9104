// The command registry: a dictionary of commands under a recursive mutex.
#include "cli/cli_registry.h"

#include <new>
#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/vexu_string.h"

namespace {

// Holds the registry's mutex for one scope.
class RegistryLock {
 public:
  // The mutex is recursive, so a thread that already holds it through cli_registry_lock can still
  // add or look up commands without blocking itself.
  explicit RegistryLock(CliRegistry* registry) : registry_(registry) { cli_registry_lock(registry_); }
  // Runs on each way out of the scope, which is why cli_registry_get_command can return early
  // without unlocking by hand.
  ~RegistryLock() { cli_registry_unlock(registry_); }
  // A copy would release the mutex a second time when it is destroyed.
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  CliRegistry* registry_;
};

}  // namespace

CliRegistry* cli_registry_alloc(void) {
  auto* registry = static_cast<CliRegistry*>(pvPortMalloc(sizeof(CliRegistry)));
  // pvPortMalloc returns raw memory, so the map is constructed in place; cli_registry_free must
  // therefore call the destructor itself before giving the memory back.
  registry->commands = new (pvPortMalloc(sizeof(CliCommandDict))) CliCommandDict();
  registry->mutex = vexu_mutex_alloc(VexuMutexTypeRecursive);
  return registry;
}

void cli_registry_free(CliRegistry* registry) {
  vexu_check(registry != NULL);
  // Taken once more so that a last user still inside finishes first; a mutex
  // is never deleted while held.
  vexu_check(vexu_mutex_acquire(registry->mutex, VexuWaitForever) == VexuStatusOk);
  vexu_check(vexu_mutex_release(registry->mutex) == VexuStatusOk);
  vexu_mutex_free(registry->mutex);
  // The map holds bare semaphore pointers that its destructor would not release, so this loop has
  // to run before the dictionary is destroyed.
  for (auto& entry : *registry->commands) {
    if (entry.second.run_semaphore != nullptr) {
      vexu_semaphore_free(entry.second.run_semaphore);
    }
  }
  // Frees the entries and their names; the block holding the map object itself goes back
  // separately on the next line.
  registry->commands->~CliCommandDict();
  vPortFree(registry->commands);
  vPortFree(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
  vexu_check(registry != NULL);
  vexu_check(name != NULL);
  vexu_check(callback != NULL);
  vexu_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
  vexu_check(strchr(name, ' ') == NULL);

  VexuSemaphore* run_semaphore = nullptr;
  if (flags & CliCommandFlagExclusive) {
    run_semaphore = vexu_semaphore_alloc(1, 1);
  }
  // Follows the field order of CliRegistryCommand, which puts the context before the callback,
  // unlike the parameter list.
  const CliRegistryCommand command = {context, callback, flags, stack_size, run_semaphore};

  // The argument checks and the semaphore allocation come first, so the mutex is held only for the
  // insertion.
  RegistryLock lock(registry);
  // A replaced entry's semaphore stays allocated: a shell may still hold a
  // copy of that entry.
  registry->commands->insert_or_assign(CliCommandName(name), command);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
  cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

bool cli_registry_get_command(CliRegistry* registry, VexuString* command, CliRegistryCommand* result) {
  vexu_assert(registry != NULL);
  vexu_check(command != NULL);
  vexu_check(result != NULL);
  // A view on the caller's text: the dictionary's transparent std::less<> compares it with the
  // stored names directly, so a lookup allocates no CliCommandName.
  const std::string_view name(vexu_string_get_cstr(command), vexu_string_size(command));
  RegistryLock lock(registry);
  auto found = registry->commands->find(name);
  // On a miss `result` keeps whatever the caller had in it.
  if (found == registry->commands->end()) {
    return false;
  }
  *result = found->second;
  return true;
}

void cli_registry_lock(CliRegistry* registry) {
  vexu_assert(registry != NULL);
  vexu_check(vexu_mutex_acquire(registry->mutex, VexuWaitForever) == VexuStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
  vexu_assert(registry != NULL);
  vexu_check(vexu_mutex_release(registry->mutex) == VexuStatusOk);
}

// Takes no lock itself: the pointer is set once in cli_registry_alloc, and only the entries behind
// it change.
CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
  vexu_assert(registry != NULL);
  return registry->commands;
}
