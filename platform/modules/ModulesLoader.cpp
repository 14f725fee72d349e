/*
 * Finds the app's generated registry by its runtime class name at image load. It then builds the
 * registry's application-delegate subscribers and host-delegate handlers once and passes the
 * entitled app groups to the file manager. All loader state sits in one never-freed struct behind
 * one mutex. Each accessor calls load first, so the state is filled even if the load-time
 * constructor has not run yet.
 */
#include "platform/files/FileManager.h"
#include "platform/foundation/Runtime.h"
#include "platform/modules/AppDelegateSubscriber.h"
#include "platform/modules/ModulesProvider.h"

#include <boost/json/parse.hpp>
#include <mutex>

namespace platform {
namespace {

struct LoaderState {
  std::mutex mutex;
  // Set before the registry lookup, so a missing registry is looked up only once.
  bool loaded = false;
  std::shared_ptr<ModulesProvider> provider;
  std::vector<std::shared_ptr<AppDelegateSubscriber>> subscribers;
  std::vector<std::pair<std::string, std::shared_ptr<ReactDelegateHandler>>> handlers;
};

// Never destroyed: subscribers live as long as the process.
LoaderState& state() {
  static auto* loader = new LoaderState();
  return *loader;
}

// Runs after the registry registered its runtime class (which it does at a higher load priority).
__attribute__((constructor(1010))) void loadAtImageLoad() {
  ModulesLoader::load();
}

} // namespace

AppCodeSignEntitlements AppCodeSignEntitlements::fromJSON(std::string_view json) {
  AppCodeSignEntitlements entitlements;
  boost::system::error_code error;
  // The error_code overload reports bad JSON without throwing; invalid text, or a top level that
  // is not an object, gives empty entitlements.
  auto value = boost::json::parse(json, error);
  if (error || !value.is_object())
    return entitlements;
  // A non-array appGroups and non-string elements are skipped; for example, {"appGroups": ["a",
  // 3]} gives ["a"].
  if (const auto* groups = value.as_object().if_contains("appGroups"); groups && groups->is_array())
    for (const auto& group : groups->as_array())
      if (group.is_string())
        entitlements.appGroups.emplace_back(group.as_string());
  return entitlements;
}

void ModulesLoader::load() {
  auto& loader = state();
  std::lock_guard lock(loader.mutex);
  if (loader.loaded)
    return;
  loader.loaded = true;
  loader.provider = ClassRegistry<ModulesProvider>::create(kModulesProviderClassName);
  // The framework's own subscriber goes in before the registry's, even when there is no registry.
  loader.subscribers.push_back(std::make_shared<FrameworkAppDelegateSubscriber>());
  // Without a registry the handlers stay empty and setEntitledAppGroups is never called.
  if (!loader.provider)
    return;
  // Subscribers are created in the registry's order while the mutex is held.
  for (const auto& subscriber : loader.provider->getAppDelegateSubscribers())
    loader.subscribers.push_back(subscriber.create());
  for (const auto& handler : loader.provider->getReactDelegateHandlers())
    loader.handlers.emplace_back(handler.packageName, handler.create());
  // The code signature decides which app-group containers the process may open.
  FileManager::setEntitledAppGroups(loader.provider->getAppCodeSignEntitlements().appGroups);
}

std::shared_ptr<ModulesProvider> ModulesLoader::provider() {
  load();
  // load has released the mutex before this lock is taken, so the two never nest.
  std::lock_guard lock(state().mutex);
  return state().provider;
}

std::vector<std::pair<std::string, std::shared_ptr<ReactDelegateHandler>>>
ModulesLoader::handlers() {
  load();
  std::lock_guard lock(state().mutex);
  // Returns a copy, so callers can iterate without holding the mutex.
  return state().handlers;
}

void AppDelegateSubscriberRepository::registerSubscriber(
    std::shared_ptr<AppDelegateSubscriber> subscriber) {
  // Does not call load, so a subscriber registered before load runs ends up ahead of the
  // framework's own subscriber.
  std::lock_guard lock(state().mutex);
  state().subscribers.push_back(std::move(subscriber));
}

std::vector<std::shared_ptr<AppDelegateSubscriber>> AppDelegateSubscriberRepository::subscribers() {
  ModulesLoader::load();
  std::lock_guard lock(state().mutex);
  return state().subscribers;
}

} // namespace platform
