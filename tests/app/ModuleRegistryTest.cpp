// The registry's lists and the loader that registers its subscribers before main.
#include "app/ModuleRegistry.h"

#include "platform/files/FileManager.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/AppDelegateSubscriber.h"
#include "platform/modules/ModulesProvider.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Registers the classes into a fresh AppContext and reads its names back, so tests see the
// JavaScript names the framework assigns rather than each entry's typeName.
std::vector<std::string> namesOf(const std::vector<platform::ModuleClass>& classes) {
  auto context = platform::AppContext::create(nullptr);
  context->registerModules(classes);
  return context->moduleNames();
}

// None of the 48 entries overrides its name, so every name is derived by the context; index 0 is
// left unchecked while 1 to 4 are pinned.
TEST(ModuleRegistryTest, ModulesInTheFrameworksOrder) {
  velnor::ModuleRegistry registry;
  auto classes = registry.getModuleClasses();
  ASSERT_EQ(classes.size(), 48U);
  for (const auto& entry : classes)
    EXPECT_FALSE(entry.nameOverride) << entry.typeName;
  auto names = namesOf(classes);
  EXPECT_EQ(names[1], "OmbrixReactNativeSDK");
  EXPECT_EQ(names[2], "VelnorLegacyStore");
  EXPECT_EQ(names[3], "VelnorShare");
  EXPECT_EQ(names[4], "VelnorWebServer");
  // Equal sizes after putting the names in a set mean no two classes share a name.
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size()) << "every module has its own JavaScript name";
}

TEST(ModuleRegistryTest, PushSubscriberFirstOfSeven) {
  velnor::ModuleRegistry registry;
  auto subscribers = registry.getAppDelegateSubscribers();
  ASSERT_EQ(subscribers.size(), 7U);
  EXPECT_EQ(subscribers.front().typeName, "OmbrixAppDelegateSubscriber");
  EXPECT_EQ(registry.getReactDelegateHandlers().size(), 2U);
}

TEST(ModuleRegistryTest, EntitledToExactlyTheDevelopmentGroup) {
  velnor::ModuleRegistry registry;
  EXPECT_EQ(registry.getAppCodeSignEntitlements().appGroups,
            std::vector<std::string>{"group.im.velnor.dev"});
}

// Only typeName sequences are compared: two calls must list the same classes in the same order.
TEST(ModuleRegistryTest, EachCallBuildsAFreshEqualAnswer) {
  velnor::ModuleRegistry registry;
  auto first = registry.getModuleClasses();
  auto second = registry.getModuleClasses();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i].typeName, second[i].typeName);
}

// Checks state left by the loader's pass before main: the provider is a ModuleRegistry, the
// framework's own subscriber sits at index 0 ahead of the registry's seven, and the file manager's
// app groups match the registry's entitlements.
TEST(ModulesLoaderTest, FoundTheRegistryBeforeMainAndRegisteredItsSubscribers) {
  auto provider = platform::ModulesLoader::provider();
  ASSERT_TRUE(provider);
  EXPECT_TRUE(std::dynamic_pointer_cast<velnor::ModuleRegistry>(provider));
  auto subscribers = platform::AppDelegateSubscriberRepository::subscribers();
  ASSERT_EQ(subscribers.size(), 8U) << "the framework's own, then the registry's seven";
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::FrameworkAppDelegateSubscriber>(subscribers[0]));
  EXPECT_EQ(platform::ModulesLoader::handlers().size(), 2U);
  EXPECT_EQ(platform::FileManager::entitledAppGroups(),
            std::vector<std::string>{"group.im.velnor.dev"});
}

} // namespace
