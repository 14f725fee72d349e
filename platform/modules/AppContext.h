#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/modules/Module.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

/// The framework's application context: it creates the registry's modules, keeps them with their
/// definitions, runs their functions on the right queue and carries their events to JavaScript.
class AppContext : public std::enable_shared_from_this<AppContext> {
public:
  /// Receives every event a module emits: module name, event name, body.
  using EventSink = std::function<void(const std::string&, const std::string&, const Value&)>;

  /// The outcome of a synchronous call.
  struct SyncResult {
    std::optional<Value> value;  // present when the function returned
    std::optional<Error> thrown; // present when it threw
  };

  static std::shared_ptr<AppContext> create(EventSink sink);
  ~AppContext();

  /// Creates the modules of `classes` in order and runs their creation hooks. A module whose
  /// definition declares no name is known by its type name.
  void registerModules(const std::vector<ModuleClass>& classes);
  /// Runs every destruction hook, in reverse order of creation, and destroys the modules.
  void destroyModules();

  /// Names of the modules in registration order.
  std::vector<std::string> moduleNames() const;
  const ModuleDefinition* definition(const std::string& moduleName) const;
  Module* module(const std::string& moduleName) const;

  /// Calls a synchronous function on the calling thread. Throws `ArgumentError` for an unknown
  /// module or function, or arguments the function cannot take.
  SyncResult callSync(const std::string& moduleName, const std::string& functionName,
                      const std::vector<Value>& arguments);
  /// Calls an asynchronous function on its queue: the module's own serial queue, so that a
  /// module's functions start in the order they were called, or the main queue for main-queue
  /// functions. The promise settles later. Unknown names and arguments the function cannot take
  /// throw `ArgumentError` at once, before anything runs.
  void callAsync(const std::string& moduleName, const std::string& functionName,
                 const std::vector<Value>& arguments, Promise promise);
  /// True when `functionName` is a synchronous function of the module.
  bool isSync(const std::string& moduleName, const std::string& functionName) const;

  void emit(const std::string& moduleName, const std::string& eventName, const Value& body) const;

private:
  explicit AppContext(EventSink sink);

  struct Entry {
    std::string name;
    std::unique_ptr<Module> module;
    ModuleDefinition definition;
    /// Where the module's asynchronous functions run, one at a time in call order.
    std::unique_ptr<DispatchQueue> queue;
  };
  /// Shared, so that a call under way keeps its module while `destroyModules` runs on another
  /// thread.
  std::shared_ptr<const Entry> find(const std::string& moduleName) const;

  EventSink sink_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace platform
