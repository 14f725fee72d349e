/*
 * Holds the module's application context weakly and sends events through it under the module's
 * registered name.
 */
#include "platform/modules/Module.h"

#include "platform/modules/AppContext.h"

namespace platform {

Module::Module(std::shared_ptr<AppContext> appContext) : appContext_(std::move(appContext)) {}

Module::~Module() = default;

void Module::sendEvent(const std::string& eventName, Value body) {
  // If the context is already gone, the event is dropped.
  if (auto context = appContext_.lock())
    context->emit(moduleName_, eventName, body);
}

} // namespace platform
