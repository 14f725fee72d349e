#pragma once

#include "platform/modules/Module.h"
#include "platform/modules/ModulesProvider.h"

#include <string>

namespace platform {

/// A stock native module of the platform that the system's own code never calls: on this
/// platform it declares its JavaScript name and nothing else.
class StockModule : public Module {
public:
  StockModule(std::shared_ptr<AppContext> appContext, std::string name)
      : Module(std::move(appContext)), name_(std::move(name)) {}
  ModuleDefinition definition() override { return ModuleDefinition().name(name_); }

private:
  std::string name_;
};

/// The registry entry of a stock module with the given JavaScript name.
ModuleClass stockModuleClass(const std::string& name);

/// A stock application-delegate subscriber: it receives the callbacks and does nothing with them.
class StockAppDelegateSubscriber : public AppDelegateSubscriber {};
AppDelegateSubscriberClass stockSubscriberClass(const std::string& name);

/// A stock host-delegate handler placeholder.
class StockReactDelegateHandler : public ReactDelegateHandler {};
ReactDelegateHandlerEntry stockReactDelegateHandler(const std::string& packageName);

} // namespace platform
