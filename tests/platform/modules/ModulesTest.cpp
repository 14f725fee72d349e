// The native-module framework: definitions, argument conversion, promises, events, and the
// application-delegate base's forwarding.
#include "platform/application/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/AppDelegateBase.h"

#include <future>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace platform;

class SampleModule : public Module {
public:
  using Module::Module;
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Sample")
        .function("add", [](std::int64_t a, std::int64_t b) { return a + b; })
        .function(
            "greet",
            [](std::optional<std::string> name) { return "hello " + name.value_or("nobody"); })
        .function("fail",
                  []() -> Value {
                    throw ErrorException(Error{"Sample", 1, "no way", {}});
                  })
        .function("keys",
                  [](std::map<std::string, std::string> map) {
                    return static_cast<std::int64_t>(map.size());
                  })
        .asyncFunction("echo", [](Value value, const Promise& promise) { promise.resolve(value); })
        .asyncFunction("refuse", [](const Promise& promise) { promise.reject("E_NO", "refused"); })
        .asyncFunction(
            "onMain", [](const Promise& promise) { promise.resolve(isMainThread()); },
            RunOn::mainQueue)
        .events({"tick"})
        .onCreate([this] { created = true; })
        .onDestroy([] { ++destroyed; });
  }
  bool created = false;
  static inline int destroyed = 0;
};

struct Recorder {
  std::vector<std::string> events;
};

std::future<PromiseSettlement> callAsync(AppContext& context, const std::string& function,
                                         std::vector<Value> arguments) {
  auto settled = std::make_shared<std::promise<PromiseSettlement>>();
  auto future = settled->get_future();
  context.callAsync("Sample", function, arguments,
                    Promise([settled](PromiseSettlement s) { settled->set_value(std::move(s)); }));
  return future;
}

class ModulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    context_ =
        AppContext::create([this](const std::string& module, const std::string& event,
                                  const Value&) { events_.push_back(module + "." + event); });
    context_->registerModules({moduleClass<SampleModule>("SampleModule")});
  }
  std::shared_ptr<AppContext> context_;
  std::vector<std::string> events_;
};

TEST_F(ModulesTest, SynchronousFunctionsConvertArgumentsAndResults) {
  EXPECT_EQ(context_->callSync("Sample", "add", {Value(2), Value(40)}).value, Value(42));
  EXPECT_EQ(context_->callSync("Sample", "greet", {}).value, Value("hello nobody"));
  EXPECT_EQ(context_->callSync("Sample", "greet", {Value(nullptr)}).value, Value("hello nobody"));
  EXPECT_EQ(context_->callSync("Sample", "add", {Value(2.0), Value(3)}).value, Value(5))
      << "a whole double is an integer";
  auto thrown = context_->callSync("Sample", "fail", {}).thrown;
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->domain, "Sample");
  EXPECT_EQ(thrown->code, 1);
}

TEST_F(ModulesTest, ArgumentsTheFunctionCannotTakeAreRefusedBeforeItRuns) {
  struct Case {
    std::string function;
    std::vector<Value> arguments;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"add", {Value(1)}, "2 arguments"},
      {"add", {Value(1), Value(2), Value(3)}, "2 arguments"},
      {"add", {Value("1"), Value(2)}, "argument 0"},
      {"add", {Value(1.5), Value(2)}, "integer"},
      {"keys", {Value(Dictionary{{Value("a"), Value(1)}})}, "texts"},
      {"missing", {}, "missing"},
  };
  for (const auto& c : cases) {
    try {
      context_->callSync("Sample", c.function, c.arguments);
      ADD_FAILURE() << c.function << " accepted its arguments";
    } catch (const ArgumentError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(context_->callSync("Nope", "add", {}), ArgumentError);
  EXPECT_THROW(context_->callAsync("Sample", "refuse", {Value(1)}, Promise(nullptr)),
               ArgumentError);
}

TEST_F(ModulesTest, AsynchronousFunctionsSettleTheirPromiseOnTheirQueue) {
  auto echoed = callAsync(*context_, "echo", {Value("x")}).get();
  EXPECT_EQ(std::get<Value>(echoed), Value("x"));
  auto refused = callAsync(*context_, "refuse", {}).get();
  EXPECT_EQ(std::get<PromiseRejection>(refused).code, "E_NO");

  auto onMain = callAsync(*context_, "onMain", {});
  while (onMain.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    MainLoop::drain();
  EXPECT_EQ(std::get<Value>(onMain.get()), Value(true));
}

TEST_F(ModulesTest, PromiseSettlesOnce) {
  int settled = 0;
  Promise promise([&](PromiseSettlement) { ++settled; });
  promise.resolve(1);
  promise.reject("E", "late");
  promise.reject(Error{"D", 1, "later", {}});
  EXPECT_EQ(settled, 1);
  EXPECT_TRUE(promise.isSettled());
}

TEST_F(ModulesTest, HooksAndEvents) {
  auto* module = dynamic_cast<SampleModule*>(context_->module("Sample"));
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->created);
  module->sendEvent("tick");
  EXPECT_EQ(events_, std::vector<std::string>{"Sample.tick"});
  int before = SampleModule::destroyed;
  context_->destroyModules();
  EXPECT_EQ(SampleModule::destroyed, before + 1);
  EXPECT_EQ(context_->module("Sample"), nullptr);
}

class RecordingSubscriber : public AppDelegateSubscriber {
public:
  RecordingSubscriber(std::vector<std::string>& log, std::string name, BackgroundFetchResult result)
      : log_(log), name_(std::move(name)), result_(result) {}
  void applicationDidBecomeActive(Application&) override { log_.push_back(name_ + ".active"); }
  void didRegisterForRemoteNotifications(Application&, const Data&) override {
    log_.push_back(name_ + ".token");
  }
  void didReceiveRemoteNotification(Application&, const Dictionary&,
                                    std::function<void(BackgroundFetchResult)> done) override {
    log_.push_back(name_ + ".remote");
    done(result_);
    done(result_);
  }

private:
  std::vector<std::string>& log_;
  std::string name_;
  BackgroundFetchResult result_;
};

class TestAppDelegate : public AppDelegateBase {
public:
  std::shared_ptr<Window> providerWindow() const override { return nullptr; }
  void setProviderWindow(std::shared_ptr<Window>) override {}
  std::shared_ptr<ReactNativeFactory> hostFactory() const override { return nullptr; }
};

/// The log of two recording subscribers, "a" then "b". The repository keeps what it is given for
/// the whole process, so they are registered once and every run starts from an empty log.
std::vector<std::string>& registeredSubscribersLog() {
  static std::vector<std::string> log;
  [[maybe_unused]] static const bool registered = [] {
    AppDelegateSubscriberRepository::registerSubscriber(
        std::make_shared<RecordingSubscriber>(log, "a", BackgroundFetchResult::noData));
    AppDelegateSubscriberRepository::registerSubscriber(
        std::make_shared<RecordingSubscriber>(log, "b", BackgroundFetchResult::newData));
    return true;
  }();
  log.clear();
  return log;
}

TEST(AppDelegateBaseTest, ForwardsEveryCallbackToTheSubscribersInOrder) {
  const auto& log = registeredSubscribersLog();
  TestAppDelegate base;
  auto& application = Application::shared();
  base.applicationDidBecomeActive(application);
  base.didRegisterForRemoteNotifications(application, Data{{1, 2}});
  std::vector<BackgroundFetchResult> results;
  base.didReceiveRemoteNotification(application, Dictionary{},
                                    [&](BackgroundFetchResult r) { results.push_back(r); });
  EXPECT_EQ(log, (std::vector<std::string>{"a.active", "b.active", "a.token", "b.token", "a.remote",
                                           "b.remote"}));
  EXPECT_EQ(results, std::vector<BackgroundFetchResult>{BackgroundFetchResult::newData})
      << "one completion, after every subscriber answered";
}

} // namespace
