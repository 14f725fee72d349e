// The app shell: launch composition, bundle location, scene connection and windowing style.
#include "app/AppDelegate.h"
#include "app/ReactNativeDelegate.h"
#include "app/SceneDelegate.h"
#include "platform/application/Application.h"
#include "platform/modules/BundleURLProvider.h"

#include <gtest/gtest.h>

namespace {

using platform::Application;
using platform::BundleURLProvider;

// Tests here change the shared settings' packager host, so TearDown restores "localhost:8081";
// otherwise the nullopt host set below would leak into later tests.
class BundleURLTest : public ::testing::Test {
protected:
  void TearDown() override {
    BundleURLProvider::sharedSettings().setPackagerHost(std::string("localhost:8081"));
  }
};

// The bridge's own URL comes back unchanged, and the unchanged request count shows the provider
// was not asked.
TEST_F(BundleURLTest, BridgeURLWinsWithoutAskingTheProvider) {
  velnor::ReactNativeDelegate delegate;
  auto before = BundleURLProvider::sharedSettings().requestCount();
  auto url = delegate.sourceURL(platform::Bridge{"http://bridge.example/app.bundle"});
  EXPECT_EQ(url, "http://bridge.example/app.bundle");
  EXPECT_EQ(BundleURLProvider::sharedSettings().requestCount(), before);
}

TEST_F(BundleURLTest, WithoutBridgeURLTheDevelopmentServerIsAsked) {
  velnor::ReactNativeDelegate delegate;
  BundleURLProvider::sharedSettings().setPackagerHost(std::string("127.0.0.1:8081"));
  auto url = delegate.sourceURL(platform::Bridge{});
  ASSERT_TRUE(url);
  // rfind at position 0 is a prefix check: the host set above must lead the URL, while the path
  // the provider adds goes unchecked.
  EXPECT_EQ(url->rfind("http://127.0.0.1:8081/", 0), 0U) << *url;
}

// Absent means nullopt from both calls, not an empty string.
TEST_F(BundleURLTest, NoURLAnywhereGivesAbsent) {
  velnor::ReactNativeDelegate delegate;
  BundleURLProvider::sharedSettings().setPackagerHost(std::nullopt);
  EXPECT_EQ(delegate.sourceURL(platform::Bridge{}), std::nullopt);
  EXPECT_EQ(delegate.bundleURL(), std::nullopt);
}

// Launch should build and wire the delegate and factory yet leave the window and the start of main
// to scene connection; the reset clears windows other tests left behind.
TEST(AppDelegateTest, LaunchKeepsDelegateAndFactoryButMakesNoWindow) {
  Application::shared().resetForTesting();
  auto delegate = std::make_shared<velnor::AppDelegate>();
  EXPECT_FALSE(delegate->reactNativeDelegate());
  EXPECT_FALSE(delegate->reactNativeFactory());

  EXPECT_TRUE(delegate->application(Application::shared(), std::nullopt));

  ASSERT_TRUE(delegate->reactNativeDelegate());
  ASSERT_TRUE(delegate->reactNativeFactory());
  EXPECT_EQ(delegate->reactNativeFactory()->delegate(), delegate->reactNativeDelegate());
  EXPECT_TRUE(delegate->reactNativeDelegate()->dependencyProvider);
  EXPECT_FALSE(delegate->window());
  EXPECT_FALSE(delegate->reactNativeFactory()->lastStart()) << "the host starts with the scene";
  EXPECT_TRUE(Application::shared().windows().empty());
  EXPECT_EQ(delegate->moduleName(), "main");
}

TEST(AppDelegateTest, SceneConnectionMakesTheWindowAndStartsMain) {
  auto& application = Application::shared();
  application.resetForTesting();
  auto delegate = std::make_shared<velnor::AppDelegate>();
  // SceneDelegate is given only the scene, so the AppDelegate is registered on the shared
  // application first; the window and start checked below are that instance's.
  application.setDelegate(delegate.get());
  delegate->application(application, std::nullopt);

  auto scene = std::make_shared<platform::WindowScene>();
  velnor::SceneDelegate sceneDelegate;
  sceneDelegate.sceneWillConnect(scene, std::nullopt);

  ASSERT_TRUE(delegate->window());
  EXPECT_EQ(scene->windows.size(), 1U);
  EXPECT_EQ(application.keyWindow(), delegate->window());
  const auto& start = delegate->reactNativeFactory()->lastStart();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->moduleName, "main");
  EXPECT_FALSE(start->initialProperties);
  EXPECT_EQ(start->window, delegate->window());
  // setDelegate took a raw pointer, so it is cleared before the owning shared_ptr goes out of
  // scope.
  application.setDelegate(nullptr);
  application.resetForTesting();
}

// A background scene with a negative origin and zero size, and a null pointer, all get the minimal
// style, so the answer cannot depend on the scene.
TEST(SceneDelegateTest, EverySceneGetsTheMinimalStyle) {
  velnor::SceneDelegate delegate;
  auto plain = std::make_shared<platform::WindowScene>();
  auto odd = std::make_shared<platform::WindowScene>();
  odd->activationState = platform::SceneActivationState::background;
  odd->coordinateSpaceBounds = {{-5, -5}, {0, 0}};
  for (const auto& scene : {plain, odd, std::shared_ptr<platform::WindowScene>()})
    EXPECT_EQ(delegate.preferredWindowingControlStyle(scene),
              platform::WindowingControlStyle::minimal);
}

} // namespace
