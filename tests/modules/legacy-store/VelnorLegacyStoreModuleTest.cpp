/*
 * Tests the legacy-store module by calling it through an application context, the same way script
 * code calls it. Each test gets a fresh temporary root that holds the data root and an app package
 * whose Info.plist gives only a bundle identifier. Defaults and the shared application are reset
 * on the way in and on the way out, so nothing carries between tests. Asynchronous calls go
 * through `call`, which drains the main loop on this thread and then waits on the promise. The
 * stored cache is placed under the standard defaults key `storage_caches`, and the full-screen
 * cases build scenes and windows on the shared application before asking `isFullscreen`.
 */
#include "modules/legacy-store/VelnorLegacyStoreModule.h"

#include "platform/application/Application.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/modules/AppContext.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>

namespace velnor {
namespace {

namespace fs = std::filesystem;
using platform::Application;
using platform::Dictionary;
using platform::Error;
using platform::PromiseSettlement;
using platform::Rect;
using platform::SceneActivationState;
using platform::Value;
using platform::Window;
using platform::WindowScene;

// The module name that `definition` and `callAsync` look the module up by, as opposed to the class
// name given to `moduleClass`.
constexpr const char* kModule = "VelnorLegacyStore";

class VelnorLegacyStoreModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // `mkdtemp` replaces the six X's in this writable buffer and creates the folder, so every test
    // gets a root of its own; a null return means no folder was made and the test stops here.
    std::string pattern = (fs::temp_directory_path() / "legacy-store-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Set before any defaults are touched, so whatever the module and the defaults store is kept
    // under this test's root and removed with it.
    platform::Sandbox::setDataRoot(root_ / "data");
    fs::create_directories(root_ / "package");
    std::ofstream(root_ / "package" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>im.velnor.test</string></dict></plist>";
    // Makes this package the main bundle for the test; `ASSERT_TRUE` ends `SetUp` if the package
    // is not accepted.
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(root_ / "package"));
    // Both resets run before the context is created, so the module starts from empty defaults and
    // a shared application with no scenes or windows.
    platform::UserDefaults::resetForTesting();
    Application::shared().resetForTesting();
    context_ = platform::AppContext::create(nullptr);
    // Registering the module class is what makes `definition` and `callAsync` find `kModule` in
    // the tests.
    context_->registerModules(
        {platform::moduleClass<VelnorLegacyStoreModule>("VelnorLegacyStoreModule")});
  }

  void TearDown() override {
    // Modules are destroyed first, while the application and defaults they may use still exist;
    // the root is removed last.
    context_->destroyModules();
    Application::shared().resetForTesting();
    platform::UserDefaults::resetForTesting();
    fs::remove_all(root_);
  }

  /// Calls an asynchronous function as JavaScript does and waits for its promise. Main-queue
  /// functions are served here, this thread standing in for the main thread.
  PromiseSettlement call(const std::string& function, std::vector<Value> arguments = {}) {
    // Held by a shared pointer that the callback also owns, so a settlement arriving after a
    // timeout still finds a live promise rather than one from a finished frame.
    auto settled = std::make_shared<std::promise<PromiseSettlement>>();
    auto future = settled->get_future();
    context_->callAsync(
        kModule, function, arguments,
        platform::Promise([settled](PromiseSettlement s) { settled->set_value(std::move(s)); }));
    // Runs work queued for the main queue on this thread. Without it, main-queue functions such as
    // `isFullscreen` would never run and the wait below would time out. Framework-queue functions
    // settle without it.
    platform::MainLoop::drain();
    // A bound on the wait, so a function that never settles fails this test instead of hanging the
    // run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << function << " did not settle";
      // A null value stands in as the settlement, so callers fail on their own checks rather than
      // reading the future.
      return Value();
    }
    return future.get();
  }

  // Writes straight into the standard defaults; as the tests show, `readCaches` answers from this
  // key.
  static void setCaches(Value caches) {
    platform::UserDefaults::standard().set("storage_caches", std::move(caches));
  }

  fs::path root_;
  std::shared_ptr<platform::AppContext> context_;
};

// Fails the test and yields the empty string when the call was rejected or resolved with something
// other than a text, so the caller's comparison also fails.
std::string resolvedText(const PromiseSettlement& settlement) {
  const auto* value = std::get_if<Value>(&settlement);
  if (!value || !value->asText()) {
    ADD_FAILURE() << "expected a text";
    return {};
  }
  return *value->asText();
}

// Gives the rejection error, or `nullopt` when the call resolved, so tests can `ASSERT_TRUE` on
// the result.
std::optional<Error> rejectedError(const PromiseSettlement& settlement) {
  if (const auto* error = std::get_if<Error>(&settlement))
    return *error;
  return std::nullopt;
}

// Functions are compared by position, so the declared order is part of what is checked, as well as
// each function's name and the queue it runs on.
TEST_F(VelnorLegacyStoreModuleTest, DeclaresFourAsynchronousFunctions) {
  const auto* definition = context_->definition(kModule);
  ASSERT_NE(definition, nullptr);
  EXPECT_TRUE(definition->syncFunctions().empty());
  EXPECT_TRUE(definition->events().empty());
  const std::pair<const char*, platform::RunOn> expected[] = {
      {"readCaches", platform::RunOn::frameworkQueue},
      {"moveTaskToBack", platform::RunOn::frameworkQueue},
      {"setShakeToEditEnabled", platform::RunOn::mainQueue},
      {"isFullscreen", platform::RunOn::mainQueue}};
  ASSERT_EQ(definition->asyncFunctions().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(definition->asyncFunctions()[i].name, expected[i].first);
    EXPECT_EQ(definition->asyncFunctions()[i].runOn, expected[i].second);
  }
}

// The key unset, a string, and an array all resolve to `{}`: only a dictionary is turned into
// JSON.
TEST_F(VelnorLegacyStoreModuleTest, ReadCachesGivesTheEmptyObjectWithoutADictionary) {
  EXPECT_EQ(resolvedText(call("readCaches")), "{}");
  setCaches("not a dictionary");
  EXPECT_EQ(resolvedText(call("readCaches")), "{}");
  setCaches(platform::Array{1, 2});
  EXPECT_EQ(resolvedText(call("readCaches")), "{}");
}

TEST_F(VelnorLegacyStoreModuleTest, ReadCachesGivesTheStoredCacheAsCompactJSON) {
  setCaches(Dictionary{{"k", 1}});
  // JSON with no spaces, for example `{"k":1}` and not `{"k": 1}`.
  EXPECT_EQ(resolvedText(call("readCaches")), R"({"k":1})");

  // The expected text keeps the insertion order `token`, `user`, `list`, writes `/` as `\/`,
  // leaves the Chinese characters unescaped, and gives 7 as 7 and 1.5 as 1.5.
  setCaches(Dictionary{{"token", "a/b"},
                       {"user", Dictionary{{"name", "小明"}, {"age", 7}, {"vip", true}}},
                       {"list", platform::Array{1.5, "x"}}});
  EXPECT_EQ(resolvedText(call("readCaches")),
            R"({"token":"a\/b","user":{"name":"小明","age":7,"vip":true},"list":[1.5,"x"]})");
}

// `synchronize` writes the defaults to disk, and the reset drops them from memory, so `readCaches`
// has to load the cache from the stored file.
TEST_F(VelnorLegacyStoreModuleTest, ReadCachesReadsTheStoredFile) {
  setCaches(Dictionary{{"theme", "dark"}});
  ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
  platform::UserDefaults::resetForTesting();
  EXPECT_EQ(resolvedText(call("readCaches")), R"({"theme":"dark"})");
}

TEST_F(VelnorLegacyStoreModuleTest, ReadCachesKeepsTextsWithANulWhole) {
  using namespace std::string_literals;
  const struct {
    Dictionary cache;
    const char* json;
  } cases[] = {
      {Dictionary{{"k", "a\0b"s}}, R"({"k":"a\u0000b"})"},
      {Dictionary{{"a\0b"s, 1}, {"a", 2}}, R"({"a\u0000b":1,"a":2})"},
      {Dictionary{{"list", platform::Array{"\0"s, "中\0文"s}}},
       R"({"list":["\u0000","中\u0000文"]})"},
  };
  // Each case goes through disk and a reset, so the NUL has to survive both storing and reading
  // back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    setCaches(c.cache);
    ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    platform::UserDefaults::resetForTesting();
    EXPECT_EQ(resolvedText(call("readCaches")), c.json);
  }
}

// Dates, raw data, infinity and NaN have no JSON form. Each one rejects with the Cocoa-domain code
// below, even when it sits beside a valid entry.
TEST_F(VelnorLegacyStoreModuleTest, ACacheJSONCannotRepresentRejectsAndLaterCallsStillWork) {
  for (const Value& unrepresentable :
       {Value(platform::Date{1700000000}), Value(platform::Data{{1, 2, 3}}),
        Value(std::numeric_limits<double>::infinity()), Value(std::nan(""))}) {
    setCaches(Dictionary{{"ok", 1}, {"bad", unrepresentable}});
    const auto error = rejectedError(call("readCaches"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, platform::kCocoaErrorDomain);
    EXPECT_EQ(error->code, 3852);
  }
  // After those failures a representable cache resolves normally, so a rejection leaves no state
  // that blocks later calls.
  setCaches(Dictionary{{"ok", 1}});
  EXPECT_EQ(resolvedText(call("readCaches")), R"({"ok":1})");
}

TEST_F(VelnorLegacyStoreModuleTest, ACacheThatIsNotUTF8RejectsWithTheModulesError) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this cache cannot be turned into text.
  setCaches(Dictionary{{"name", std::string("\xff\xfe")}});
  const auto error = rejectedError(call("readCaches"));
  ASSERT_TRUE(error);
  // The rejection uses the module's own domain, code 1 and a fixed message, not the Cocoa error
  // from the JSON cases.
  EXPECT_EQ(*error, (Error{"VelnorLegacyStore", 1, "旧缓存无法转换为 UTF-8", {}}));
}

// The call has nothing to do here and resolves with null rather than rejecting.
TEST_F(VelnorLegacyStoreModuleTest, MoveTaskToBackResolvesWithNothing) {
  const auto settlement = call("moveTaskToBack");
  ASSERT_TRUE(std::holds_alternative<Value>(settlement));
  EXPECT_TRUE(std::get<Value>(settlement).isNull());
}

TEST_F(VelnorLegacyStoreModuleTest, SetShakeToEditEnabledSwitchesTheApplicationsSetting) {
  // The sequence false, true, false shows the setting being switched on and then switched back
  // off. Each call resolves with null.
  for (const bool enabled : {false, true, false}) {
    const auto settlement = call("setShakeToEditEnabled", {enabled});
    ASSERT_TRUE(std::holds_alternative<Value>(settlement));
    EXPECT_TRUE(std::get<Value>(settlement).isNull());
    EXPECT_EQ(Application::shared().applicationSupportsShakeToEdit(), enabled);
  }
  // A non-boolean argument throws out of the call itself instead of rejecting, and the setting
  // stays at the last value set, false.
  EXPECT_THROW(call("setShakeToEditEnabled", {"yes"}), platform::ArgumentError);
  EXPECT_FALSE(Application::shared().applicationSupportsShakeToEdit());
}

// Full-screen cases. The screen is 390 x 844 points.

constexpr Rect kFull{{0, 0}, {390, 844}};
// The left half of the phone screen: half the width, the full height.
constexpr Rect kHalf{{0, 0}, {195, 844}};

// Each call returns a new screen object, so changing one scene's or window's screen does not
// affect the others.
std::shared_ptr<platform::Screen> phoneScreen() {
  auto screen = std::make_shared<platform::Screen>();
  screen->bounds = kFull;
  return screen;
}

/// A window outside any scene whose frame is `frame`.
std::shared_ptr<Window> looseWindow(Rect frame, bool hidden = false) {
  // A window whose frame, screen and visibility are set but which has no scene, so the window's
  // own frame is what gets measured.
  auto window = std::make_shared<Window>();
  window->frame = frame;
  window->screen = phoneScreen();
  window->hidden = hidden;
  return window;
}

/// A connected window scene with the given bounds and state, holding `windows`; windows without
/// a scene of their own become the scene's.
std::shared_ptr<WindowScene>
connectScene(Rect bounds, std::vector<std::shared_ptr<Window>> windows,
             SceneActivationState state = SceneActivationState::foregroundActive) {
  // The bounds are the scene's coordinate-space bounds, measured against a screen of `kFull`.
  auto scene = std::make_shared<WindowScene>();
  scene->coordinateSpaceBounds = bounds;
  scene->screen = phoneScreen();
  scene->activationState = state;
  for (auto& window : windows) {
    // A window that already belongs to a scene keeps that scene and is only listed in this one.
    if (window->windowScene.expired())
      window->windowScene = scene;
    scene->windows.push_back(window);
  }
  // The scene is connected only after its windows are filled in, so it is complete when the
  // application sees it.
  Application::shared().connectScene(scene);
  return scene;
}

// Adds the four deltas to origin and size. For example, `offset(kFull, 0, 0, -0.5, 0)` gives a
// width of 389.5.
Rect offset(Rect rect, double dx, double dy, double dw, double dh) {
  return Rect{{rect.origin.x + dx, rect.origin.y + dy},
              {rect.size.width + dw, rect.size.height + dh}};
}

// One full-screen case: a name used in the test's name, a setup run on the shared application, and
// the expected answer.
struct FullscreenCase {
  const char* name;
  std::function<void()> arrange;
  bool expected;
};

// Prints only the name when a case fails, instead of the struct's raw bytes.
void PrintTo(const FullscreenCase& c, std::ostream* os) {
  *os << c.name;
}

class FullscreenTest : public VelnorLegacyStoreModuleTest,
                       public ::testing::WithParamInterface<FullscreenCase> {};

TEST_P(FullscreenTest, AnswersWhetherTheCurrentWindowFillsItsScreen) {
  // Builds the case's scenes and windows before the call, so `isFullscreen` sees them when it runs
  // on the main queue.
  GetParam().arrange();
  const auto settlement = call("isFullscreen");
  ASSERT_TRUE(std::holds_alternative<Value>(settlement));
  // The answer must be a boolean value; a null pointer here means the call resolved with some
  // other type.
  const auto* answer = std::get<Value>(settlement).asBool();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer, GetParam().expected);
}

/// One foreground-active scene of bounds `bounds` with one visible window.
std::function<void()> sceneOf(Rect bounds) {
  // The window's frame is `kFull` in every case, so only the scene bounds differ between cases
  // built this way.
  return [bounds] { connectScene(bounds, {looseWindow(kFull)}); };
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, FullscreenTest,
    ::testing::Values(
        FullscreenCase{"noWindowAtAll", [] {}, true},
        FullscreenCase{"sceneFillsScreen", sceneOf(kFull), true},
        FullscreenCase{"sceneHalfOfScreen", sceneOf(kHalf), false},
        FullscreenCase{"xOffByHalfAPoint", sceneOf(offset(kFull, 0.5, 0, 0, 0)), true},
        FullscreenCase{"yOffByHalfAPoint", sceneOf(offset(kFull, 0, -0.5, 0, 0)), true},
        FullscreenCase{"widthOffByHalfAPoint", sceneOf(offset(kFull, 0, 0, -0.5, 0)), true},
        FullscreenCase{"heightOffByHalfAPoint", sceneOf(offset(kFull, 0, 0, 0, 0.5)), true},
        FullscreenCase{"xOffBy0.6", sceneOf(offset(kFull, 0.6, 0, 0, 0)), false},
        FullscreenCase{"yOffBy0.6", sceneOf(offset(kFull, 0, 0.6, 0, 0)), false},
        FullscreenCase{"widthOffBy0.6", sceneOf(offset(kFull, 0, 0, -0.6, 0)), false},
        FullscreenCase{"heightOffBy0.6", sceneOf(offset(kFull, 0, 0, 0, 0.6)), false},
        FullscreenCase{"negativeSizeIsStandardised", sceneOf(Rect{{390, 844}, {-390, -844}}),
                       true},
        FullscreenCase{"notANumberFails", sceneOf(Rect{{kNaN, 0}, {390, 844}}), false},
        FullscreenCase{"infiniteFails",
                       sceneOf(Rect{{0, 0}, {std::numeric_limits<double>::infinity(), 844}}),
                       false},
        FullscreenCase{"screenNotANumberFails",
                       [] {
                         // The screen is changed after the scene is connected, so the answer
                         // depends on the screen as it is at call time.
                         auto scene = connectScene(kFull, {looseWindow(kFull)});
                         // Only the scene's screen is changed; the window keeps its own
                         // `phoneScreen`.
                         scene->screen->bounds.size.height = kNaN;
                       },
                       false},
        FullscreenCase{"theWindowsOwnFramePlaysNoPartInAScene",
                       [] { connectScene(kFull, {looseWindow(kHalf)}); }, true},
        FullscreenCase{"hiddenKeyWindowIsPassedOver",
                       [] {
                         // Each window placed by its own frame (outside the scene) so that the
                         // answer shows which one was chosen.
                         auto hiddenKey = looseWindow(kFull, true);
                         // Neither window is given a scene, so each is measured by its own frame:
                         // choosing `visible` gives false, and choosing `hiddenKey` would give
                         // true.
                         auto visible = looseWindow(kHalf);
                         auto scene = std::make_shared<WindowScene>();
                         scene->coordinateSpaceBounds = kFull;
                         scene->windows = {hiddenKey, visible};
                         Application::shared().connectScene(scene);
                         // The key window is hidden, so it is passed over for the visible half
                         // window and the answer is false.
                         Application::shared().setKeyWindow(hiddenKey);
                       },
                       false},
        FullscreenCase{"visibleKeyWindowWinsOverEarlierWindows",
                       [] {
                         // This scene has no bounds set, and neither window is given the scene, so
                         // the answer comes from the chosen window's frame.
                         auto first = looseWindow(kHalf);
                         auto key = looseWindow(kFull);
                         auto scene = std::make_shared<WindowScene>();
                         scene->windows = {first, key};
                         Application::shared().connectScene(scene);
                         // Making the full-frame window key gives true, even though the half-frame
                         // window comes first in the list.
                         Application::shared().setKeyWindow(key);
                       },
                       true},
        FullscreenCase{"inactiveSceneIsSkippedForTheKeyWindow",
                       [] {
                         // The full scene is foreground but not active, so it is skipped. The key
                         // window, 10 points off, is chosen instead and gives false.
                         connectScene(kFull, {looseWindow(kFull)},
                                      SceneActivationState::foregroundInactive);
                         auto key = looseWindow(offset(kFull, 10, 0, 0, 0));
                         Application::shared().addWindow(key);
                         Application::shared().setKeyWindow(key);
                       },
                       false},
        FullscreenCase{"sceneWithOnlyHiddenWindowsIsSkipped",
                       [] {
                         // The first scene holds only a hidden window, so it is skipped and the
                         // second scene's full bounds decide the answer.
                         connectScene(kHalf, {looseWindow(kHalf, true)});
                         connectScene(kFull, {looseWindow(kFull)});
                       },
                       true},
        FullscreenCase{"backgroundSceneAndPlainSceneAreSkipped",
                       [] {
                         // A plain scene, which is not a window scene, and a background window
                         // scene are both passed over. The answer then comes from the
                         // application's own window list, whose half window gives false.
                         Application::shared().connectScene(std::make_shared<platform::Scene>());
                         connectScene(kFull, {looseWindow(kFull)},
                                      SceneActivationState::background);
                         Application::shared().addWindow(looseWindow(kHalf));
                       },
                       false},
        FullscreenCase{"lastVisibleWindowOfTheList",
                       [] {
                         // With no scene, the last visible window of the application's list is
                         // used. The hidden half window is skipped, so the full one gives true.
                         Application::shared().addWindow(looseWindow(kFull));
                         Application::shared().addWindow(looseWindow(kHalf, true));
                       },
                       true},
        FullscreenCase{"lastWindowOfTheListWhenAllAreHidden",
                       [] {
                         // When every window is hidden, the last window of the list is still used;
                         // it is the half window, so the answer is false.
                         Application::shared().addWindow(looseWindow(kFull, true));
                         Application::shared().addWindow(looseWindow(kHalf, true));
                       },
                       false},
        FullscreenCase{"windowFrameIsConvertedToItsScreen",
                       [] {
                         // The window's frame is compared with its own 1024 x 768 screen, not with
                         // the phone's, so it fills that screen and the answer is true.
                         auto window = looseWindow(kFull);
                         window->screen = std::make_shared<platform::Screen>();
                         window->screen->bounds = Rect{{0, 0}, {1024, 768}};
                         window->frame = Rect{{0, 0}, {1024, 768}};
                         Application::shared().addWindow(window);
                       },
                       true},
        FullscreenCase{"windowMovedAlongItsScreen",
                       [] { Application::shared().addWindow(looseWindow(offset(kFull, 0, 20, 0, 0))); },
                       false}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the dot in a name such as
      // `xOffBy0.6` becomes `_`.
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

} // namespace
} // namespace velnor
