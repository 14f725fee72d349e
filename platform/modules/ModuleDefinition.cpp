/*
 * Finds a declared function by name with a linear scan of the sync list or the async list.
 */
#include "platform/modules/ModuleDefinition.h"

namespace platform {

const ModuleDefinition::SyncFunction*
ModuleDefinition::findSync(const std::string& functionName) const {
  // The first entry with the name wins, so a later duplicate is never found. A returned pointer
  // becomes invalid if the vector grows afterwards.
  for (const auto& function : syncFunctions_)
    if (function.name == functionName)
      return &function;
  return nullptr;
}

const ModuleDefinition::AsyncFunction*
ModuleDefinition::findAsync(const std::string& functionName) const {
  for (const auto& function : asyncFunctions_)
    if (function.name == functionName)
      return &function;
  return nullptr;
}

} // namespace platform
