/*
 * Keeps a registry of module entries behind one mutex and routes calls to them. registerModules
 * builds an entry per module class (instance, definition, name, serial queue) under the lock and
 * runs creation hooks only after releasing it. destroyModules takes the whole list under the lock,
 * then runs destruction hooks in reverse. Lookups hand out shared entries, so a call under way
 * keeps its module alive while destruction proceeds. callSync runs the body on the caller's
 * thread; callAsync checks the call and builds its work at once, and only queues the execution.
 */
#include "platform/modules/AppContext.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/modules/HeldCall.h"

#include <algorithm>

namespace platform {
namespace {

// Throws when the count lies outside [required, maximum]: required 1, maximum 2, given 3 yields
// "m.f takes 1 to 2 arguments, got 3", and a maximum of exactly 1 drops the plural "s".
void checkArgumentCount(const std::string& qualifiedName, std::size_t given, std::size_t required,
                        std::size_t maximum) {
  if (given < required || given > maximum) {
    std::string expected = required == maximum
                               ? std::to_string(required)
                               : std::to_string(required) + " to " + std::to_string(maximum);
    throw ArgumentError(qualifiedName + " takes " + expected + " argument" +
                        (maximum == 1 ? "" : "s") + ", got " + std::to_string(given));
  }
}

} // namespace

// The constructor is private and the new object is wrapped at once, so every AppContext is owned
// by a shared_ptr, which the shared_from_this call in registerModules requires.
std::shared_ptr<AppContext> AppContext::create(EventSink sink) {
  return std::shared_ptr<AppContext>(new AppContext(std::move(sink)));
}

AppContext::AppContext(EventSink sink) : sink_(std::move(sink)) {}

AppContext::~AppContext() {
  destroyModules();
}

void AppContext::registerModules(const std::vector<ModuleClass>& classes) {
  std::vector<std::shared_ptr<Entry>> created;
  {
    std::lock_guard lock(mutex_);
    for (const auto& moduleClass : classes) {
      auto entry = std::make_shared<Entry>();
      entry->module = moduleClass.create(shared_from_this());
      entry->definition = entry->module->definition();
      // Name precedence: the class's override if present, else the definition's name, else the
      // type name when that definition name is empty.
      entry->name = moduleClass.nameOverride.value_or(
          entry->definition.name().empty() ? moduleClass.typeName : entry->definition.name());
      entry->module->moduleName_ = entry->name;
      // Each module gets its own queue, labelled after its final name, where its asynchronous
      // functions that are not main-queue functions run.
      entry->queue = std::make_unique<DispatchQueue>("com.velnor.modules." + entry->name);
      created.push_back(entry);
      entries_.push_back(std::move(entry));
    }
  }
  // Hooks run outside the lock and only for modules created by this call, so a hook can look
  // modules up without deadlocking on the non-recursive mutex_.
  for (const auto& entry : created)
    if (const auto& hook = entry->definition.onCreateHook())
      hook();
}

void AppContext::destroyModules() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the registry under the lock, so lookups made while the hooks run already
    // find nothing.
    entries.swap(entries_);
  }
  // Reverse iteration runs destruction hooks for the last-created module first.
  std::for_each(entries.rbegin(), entries.rend(), [](const auto& entry) {
    if (const auto& hook = entry->definition.onDestroyHook())
      hook();
  });
  // Popping from the back releases entries in reverse creation order; an entry still held by a
  // call under way lives on until that call drops it.
  while (!entries.empty())
    entries.pop_back();
}

std::vector<std::string> AppContext::moduleNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : entries_)
    names.push_back(entry->name);
  return names;
}

std::shared_ptr<const AppContext::Entry> AppContext::find(const std::string& moduleName) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& entry) { return entry->name == moduleName; });
  return it == entries_.end() ? nullptr : *it;
}

const ModuleDefinition* AppContext::definition(const std::string& moduleName) const {
  const auto entry = find(moduleName);
  return entry ? &entry->definition : nullptr;
}

Module* AppContext::module(const std::string& moduleName) const {
  const auto entry = find(moduleName);
  return entry ? entry->module.get() : nullptr;
}

bool AppContext::isSync(const std::string& moduleName, const std::string& functionName) const {
  const auto entry = find(moduleName);
  return entry && entry->definition.findSync(functionName);
}

AppContext::SyncResult AppContext::callSync(const std::string& moduleName,
                                            const std::string& functionName,
                                            const std::vector<Value>& arguments) {
  const auto entry = find(moduleName);
  if (!entry)
    throw ArgumentError("unknown module \"" + moduleName + "\"");
  const auto* function = entry->definition.findSync(functionName);
  if (!function)
    throw ArgumentError("module \"" + moduleName + "\" has no synchronous function \"" +
                        functionName + "\"");
  checkArgumentCount(moduleName + "." + functionName, arguments.size(), function->requiredArguments,
                     function->maximumArguments);
  // Only an ErrorException becomes the thrown part of the result; any other exception from the
  // body leaves callSync.
  try {
    return SyncResult{function->body(arguments), std::nullopt};
  } catch (const ErrorException& thrown) {
    return SyncResult{std::nullopt, thrown.error()};
  }
}

void AppContext::callAsync(const std::string& moduleName, const std::string& functionName,
                           const std::vector<Value>& arguments, Promise promise) {
  const auto entry = find(moduleName);
  if (!entry)
    throw ArgumentError("unknown module \"" + moduleName + "\"");
  const auto* function = entry->definition.findAsync(functionName);
  if (!function)
    throw ArgumentError("module \"" + moduleName + "\" has no asynchronous function \"" +
                        functionName + "\"");
  checkArgumentCount(moduleName + "." + functionName, arguments.size(), function->requiredArguments,
                     function->maximumArguments);
  auto& queue = function->runOn == RunOn::mainQueue ? DispatchQueue::main() : *entry->queue;
  // The body runs here on the calling thread and returns the work to queue, so exceptions it
  // throws reach the caller before anything is queued.
  auto call = function->body(arguments);
  queue.async([call = std::move(call), promise = std::move(promise),
               held = isHeldCall(moduleName, functionName)] {
    if (held)
      holdCall();
    try {
      call(promise);
    } catch (const ErrorException& thrown) {
      // An ErrorException from the work rejects the promise instead of escaping the queued block.
      promise.reject(thrown.error());
    }
  });
}

void AppContext::emit(const std::string& moduleName, const std::string& eventName,
                      const Value& body) const {
  // Without a sink the event is dropped.
  if (sink_)
    sink_(moduleName, eventName, body);
}

} // namespace platform
