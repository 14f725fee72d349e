#pragma once

#include "platform/modules/ModuleDefinition.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AppContext;

/// Base of a JavaScript-facing module. The framework creates each module with its application
/// context, asks it once for its definition, runs the creation hook, and runs the destruction hook
/// before it destroys the module.
class Module {
public:
  explicit Module(std::shared_ptr<AppContext> appContext);
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual ModuleDefinition definition() = 0;

  /// Emits one of the module's declared events to JavaScript. Safe from any thread.
  void sendEvent(const std::string& eventName, Value body = Dictionary{});

  std::shared_ptr<AppContext> appContext() const { return appContext_.lock(); }
  /// The JavaScript name the module was registered under (set by the framework).
  const std::string& moduleName() const { return moduleName_; }

private:
  friend class AppContext;
  std::weak_ptr<AppContext> appContext_;
  std::string moduleName_;
};

/// A registry entry: how to create one module class, with an optional name override.
struct ModuleClass {
  std::string typeName;
  std::function<std::unique_ptr<Module>(std::shared_ptr<AppContext>)> create;
  std::optional<std::string> nameOverride;
};

template <class M> ModuleClass moduleClass(std::string typeName) {
  return ModuleClass{std::move(typeName),
                     [](std::shared_ptr<AppContext> context) -> std::unique_ptr<Module> {
                       return std::make_unique<M>(std::move(context));
                     },
                     std::nullopt};
}

} // namespace platform
