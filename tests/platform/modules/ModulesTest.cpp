// The native-module framework: definitions, argument conversion, promises, events, and the
// application-delegate base's forwarding.
#include "platform/application/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/AppDelegateBase.h"
#include "platform/modules/ModulesProvider.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace {

using namespace platform;

// Gives the tests one function for each conversion path: two integers, an optional text, a thrown
// error, a text map, and async functions that resolve, reject, or run on the main queue. It also
// declares one event and create and destroy hooks.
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
                    // callSync does not let this escape: the test reads it back from the result's
                    // thrown member, with domain "Sample" and code 1.
                    throw ErrorException(Error{"Sample", 1, "no way", {}});
                  })
        .function("keys",
                  [](std::map<std::string, std::string> map) {
                    // Only a map of text to text is accepted. A dictionary holding an integer
                    // value is refused with a message mentioning "texts".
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
  // Set by the onCreate hook when the context registers the module.
  bool created = false;
  // Static because the count is read after the module has been destroyed. Tests compare it before
  // and after, since other tests may also bump it.
  static inline int destroyed = 0;
};

struct Recorder {
  std::vector<std::string> events;
};

// Bridges the Promise callback to a std::future. The std::promise is held by shared_ptr because
// the callback can run on another queue after this helper has returned.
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
    // Every event sent by any module is recorded as "module.event", in send order.
    context_ =
        AppContext::create([this](const std::string& module, const std::string& event,
                                  const Value&) { events_.push_back(module + "." + event); });
    // Registered under the class name, but later looked up by the definition's name, "Sample".
    context_->registerModules({moduleClass<SampleModule>("SampleModule")});
  }
  std::shared_ptr<AppContext> context_;
  std::vector<std::string> events_;
};

TEST_F(ModulesTest, SynchronousFunctionsConvertArgumentsAndResults) {
  // Value(2) and Value(40) convert to int64, and the sum 42 converts back to Value(42).
  EXPECT_EQ(context_->callSync("Sample", "add", {Value(2), Value(40)}).value, Value(42));
  // Both a missing argument and a null argument reach the optional as empty, giving "hello
  // nobody".
  EXPECT_EQ(context_->callSync("Sample", "greet", {}).value, Value("hello nobody"));
  EXPECT_EQ(context_->callSync("Sample", "greet", {Value(nullptr)}).value, Value("hello nobody"));
  // Value(2.0) is whole, so it is taken as the integer 2, and 2 + 3 gives Value(5).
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
  // Each case must throw ArgumentError before the function runs, with a message containing the
  // given text. The cases cover too few or too many arguments, a text where an integer belongs,
  // the fractional 1.5, a dictionary with a non-text value, and an unknown function.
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
  // An unknown module is refused as well. Passing an argument to the argument-less "refuse" throws
  // synchronously, so the null-callback Promise is never settled.
  EXPECT_THROW(context_->callSync("Nope", "add", {}), ArgumentError);
  EXPECT_THROW(context_->callAsync("Sample", "refuse", {Value(1)}, Promise(nullptr)),
               ArgumentError);
}

TEST_F(ModulesTest, AsynchronousFunctionsSettleTheirPromiseOnTheirQueue) {
  // get() blocks until the module's queue has run echo and resolved the promise.
  auto echoed = callAsync(*context_, "echo", {Value("x")}).get();
  EXPECT_EQ(std::get<Value>(echoed), Value("x"));
  auto refused = callAsync(*context_, "refuse", {}).get();
  EXPECT_EQ(std::get<PromiseRejection>(refused).code, "E_NO");

  auto onMain = callAsync(*context_, "onMain", {});
  // onMain settles only once the main queue runs, and nothing else serves it here, so the test
  // thread drains the main loop until the future is ready.
  while (onMain.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    MainLoop::drain();
  EXPECT_EQ(std::get<Value>(onMain.get()), Value(true));
}

// Only the first settlement reaches the callback: the two later rejections are ignored, and the
// count stays at 1.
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
  // The event goes through the context's callback, which the fixture records as "Sample.tick".
  module->sendEvent("tick");
  EXPECT_EQ(events_, std::vector<std::string>{"Sample.tick"});
  int before = SampleModule::destroyed;
  // Runs the onDestroy hook once and unregisters the module, so the later lookup returns null.
  context_->destroyModules();
  EXPECT_EQ(SampleModule::destroyed, before + 1);
  EXPECT_EQ(context_->module("Sample"), nullptr);
}

/// A module whose first function holds its queue until the test opens the gate, and whose
/// second records the order in which its calls start.
class OrderModule : public Module {
public:
  using Module::Module;
  // hold blocks its queue on gate and then records -1. record logs its argument. onMain resolves
  // with whether it ran on the main thread.
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Order")
        .asyncFunction("hold",
                       [this](const Promise& promise) {
                         // The test assigns gate before calling hold, so this waits until the test
                         // fulfils the promise behind it.
                         gate.wait();
                         record(-1);
                         promise.resolve();
                       })
        .asyncFunction("record",
                       [this](std::int64_t n, const Promise& promise) {
                         record(n);
                         promise.resolve();
                       })
        .asyncFunction(
            "onMain", [](const Promise& promise) { promise.resolve(isMainThread()); },
            RunOn::mainQueue);
  }
  // Calls run on the module's queue, while the test reads started on its own thread, so both sides
  // use this mutex.
  void record(std::int64_t n) {
    std::lock_guard lock(mutex);
    started.push_back(n);
  }
  std::shared_future<void> gate;
  std::mutex mutex;
  std::vector<std::int64_t> started;
};

std::future<PromiseSettlement> call(AppContext& context, const std::string& module,
                                    const std::string& function,
                                    const std::vector<Value>& arguments) {
  auto settled = std::make_shared<std::promise<PromiseSettlement>>();
  auto future = settled->get_future();
  context.callAsync(module, function, arguments,
                    Promise([settled](PromiseSettlement s) { settled->set_value(std::move(s)); }));
  return future;
}

/// Waits for a settlement with a long guard against a hang, serving the main queue meanwhile.
bool settles(std::future<PromiseSettlement>& future) {
  // The 60-second guard turns a hang into a false result, which the callers assert on, instead of
  // a test that never ends.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // Drains the main loop on every pass, so that main-queue functions awaited here can settle.
    MainLoop::drain();
    if (std::chrono::steady_clock::now() > guard)
      return false;
  }
  return true;
}

// While hold blocks Order's queue, 200 record calls queue behind it. An echo on Sample and Order's
// own main-queue function must still settle. Once the gate opens, started must read -1, 0, 1, …,
// 199.
TEST(ModuleQueueTest, AModulesFunctionsStartInCallOrderAndOtherModulesGoOn) {
  auto context = AppContext::create(nullptr);
  context->registerModules(
      {moduleClass<OrderModule>("OrderModule"), moduleClass<SampleModule>("SampleModule")});
  auto* module = dynamic_cast<OrderModule*>(context->module("Order"));
  ASSERT_NE(module, nullptr);
  std::promise<void> open;
  // Set before hold is called, so hold's wait has a future to block on.
  module->gate = open.get_future().share();

  std::vector<std::future<PromiseSettlement>> calls;
  calls.push_back(call(*context, "Order", "hold", {}));
  constexpr std::int64_t kCalls = 200;
  for (std::int64_t n = 0; n < kCalls; ++n)
    calls.push_back(call(*context, "Order", "record", {Value(n)}));

  // The held module does not hold the others up.
  auto other = call(*context, "Sample", "echo", {Value("free")});
  // Settles while Order's queue is still blocked, which shows modules do not share a queue.
  ASSERT_TRUE(settles(other));
  EXPECT_EQ(std::get<Value>(other.get()), Value("free"));

  // Main-queue functions still run on the main queue, beside the module's own queue.
  auto onMain = call(*context, "Order", "onMain", {});
  ASSERT_TRUE(settles(onMain));
  EXPECT_EQ(std::get<Value>(onMain.get()), Value(true));

  // Releases hold, which lets the 200 queued record calls run.
  open.set_value();
  for (auto& settled : calls)
    ASSERT_TRUE(settles(settled));
  std::vector<std::int64_t> expected{-1};
  for (std::int64_t n = 0; n < kCalls; ++n)
    expected.push_back(n);
  // Every call has settled, so no more writes are coming. The lock still pairs with the one taken
  // in record.
  std::lock_guard lock(module->mutex);
  EXPECT_EQ(module->started, expected);
}

// Logs "name.callback" for each forwarded call. For a remote notification it calls done twice with
// its own result, so the test can check that the base reports a single completion.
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

// Stubs the window and factory accessors with nulls, because these tests only exercise the
// forwarding.
class TestAppDelegate : public AppDelegateBase {
public:
  using AppDelegateBase::AppDelegateBase;
  std::shared_ptr<Window> providerWindow() const override { return nullptr; }
  void setProviderWindow(std::shared_ptr<Window>) override {}
  std::shared_ptr<ReactNativeFactory> hostFactory() const override { return nullptr; }
};

TEST(AppDelegateBaseTest, ForwardsEveryCallbackToTheSubscribersInOrder) {
  std::vector<std::string> log;
  // Subscribers of this test only: the process's list outlives the test and its log.
  TestAppDelegate base({
      std::make_shared<RecordingSubscriber>(log, "a", BackgroundFetchResult::noData),
      std::make_shared<RecordingSubscriber>(log, "b", BackgroundFetchResult::newData),
  });
  auto& application = Application::shared();
  base.applicationDidBecomeActive(application);
  base.didRegisterForRemoteNotifications(application, Data{{1, 2}});
  std::vector<BackgroundFetchResult> results;
  // Subscriber a answers noData twice, and b answers newData twice. The test expects exactly one
  // completion, carrying newData, after both have answered.
  base.didReceiveRemoteNotification(application, Dictionary{},
                                    [&](BackgroundFetchResult r) { results.push_back(r); });
  EXPECT_EQ(log, (std::vector<std::string>{"a.active", "b.active", "a.token", "b.token", "a.remote",
                                           "b.remote"}));
  EXPECT_EQ(results, std::vector<BackgroundFetchResult>{BackgroundFetchResult::newData})
      << "one completion, after every subscriber answered";
}

TEST(AppDelegateBaseTest, TakesTheSubscribersRegisteredBeforeIt) {
  // Registered in the process-wide repository before the delegate exists.
  auto subscriber = std::make_shared<FrameworkAppDelegateSubscriber>();
  AppDelegateSubscriberRepository::registerSubscriber(subscriber);
  // Default-constructed, so it takes the repository's list. The subscriber just registered must be
  // last in that list.
  TestAppDelegate base;
  ASSERT_FALSE(base.subscribers().empty());
  EXPECT_EQ(base.subscribers().back(), subscriber);
}

} // namespace
