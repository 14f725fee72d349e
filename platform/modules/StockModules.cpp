/*
 * Makes registry entries that carry only a name, for stock modules, application-delegate
 * subscribers and host-delegate handlers.
 */
#include "platform/modules/StockModules.h"

namespace platform {

ModuleClass stockModuleClass(const std::string& name) {
  return ModuleClass{name,
                     [name](std::shared_ptr<AppContext> context) -> std::unique_ptr<Module> {
                       return std::make_unique<StockModule>(std::move(context), name);
                     },
                     std::nullopt};
}

AppDelegateSubscriberClass stockSubscriberClass(const std::string& name) {
  // The name goes only into the entry; every subscriber created from it is the same empty type.
  return AppDelegateSubscriberClass{name,
                                    [] { return std::make_shared<StockAppDelegateSubscriber>(); }};
}

ReactDelegateHandlerEntry stockReactDelegateHandler(const std::string& packageName) {
  return ReactDelegateHandlerEntry{packageName,
                                   [] { return std::make_shared<StockReactDelegateHandler>(); }};
}

} // namespace platform
