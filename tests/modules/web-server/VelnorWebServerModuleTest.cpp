/*
 * Tests VelnorWebServerModule as registered in an AppContext. The fixture calls module functions
 * by name through callAsync and blocks on a PromiseProbe for the settlement. It destroys the
 * modules and resets the listener testing hooks at the end. The tests check the declared
 * functions, a start, serve and stop round trip on the temporary package's index.html, and that
 * destroying the module rejects a start in progress and closes open connections.
 */
#include "modules/web-server/VelnorWebServerModule.h"

#include "platform/dispatch/DispatchClock.h"
#include "platform/modules/AppContext.h"
#include "platform/network/TCPListenerTesting.h"
#include "tests/modules/web-server/WebServerTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace velnor::web::testing {
namespace {

class VelnorWebServerModuleTest : public ::testing::Test {
protected:
  VelnorWebServerModuleTest() {
    context_->registerModules(
        {platform::moduleClass<VelnorWebServerModule>("VelnorWebServerModule")});
  }
  ~VelnorWebServerModuleTest() override {
    context_->destroyModules();
    platform::TCPListenerTesting::reset();
  }

  platform::PromiseSettlement call(const std::string& function,
                                   std::vector<platform::Value> arguments = {}) {
    PromiseProbe probe;
    context_->callAsync("VelnorWebServer", function, arguments, probe.promise());
    return probe.wait();
  }

  // Declared before context_, so the package is the main bundle before the context and module
  // exist.
  TemporaryPackage package_;
  std::shared_ptr<platform::AppContext> context_ = platform::AppContext::create(nullptr);
};

// Exactly these three functions in this order, each run on the framework queue, with no sync
// functions or events.
TEST_F(VelnorWebServerModuleTest, DeclaresThreeAsynchronousFunctionsAndADestructionHook) {
  const auto* definition = context_->definition("VelnorWebServer");
  ASSERT_NE(definition, nullptr);
  std::vector<std::string> names;
  for (const auto& function : definition->asyncFunctions()) {
    names.push_back(function.name);
    EXPECT_EQ(function.runOn, platform::RunOn::frameworkQueue);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"start", "stop", "isRunning"}));
  EXPECT_TRUE(definition->syncFunctions().empty());
  EXPECT_TRUE(definition->events().empty());
  EXPECT_TRUE(static_cast<bool>(definition->onDestroyHook()));
}

TEST_F(VelnorWebServerModuleTest, StartServesThePackageAndStopEnds) {
  auto port = freePort();
  // start resolves with a dictionary holding the port it serves on.
  EXPECT_TRUE(isResolvedWith(call("start", {port}), platform::Dictionary{{"port", port}}));
  EXPECT_TRUE(isResolvedWith(call("isRunning"), true));
  EXPECT_EQ(parseReply(roundTrip(port, "GET / HTTP/1.1\r\n\r\n")).body,
            "<!doctype html><title>root</title>\n");
  EXPECT_TRUE(isResolvedWith(call("stop"), platform::Value()));
  EXPECT_TRUE(isResolvedWith(call("isRunning"), false));
}

TEST_F(VelnorWebServerModuleTest, DestroyingTheModuleStopsTheServer) {
  auto port = freePort();
  ASSERT_TRUE(isResolvedWith(call("start", {port}), platform::Dictionary{{"port", port}}));
  // A connection that sends nothing and stays open, so only destroying the module can end it;
  // readToEnd then returns no bytes.
  RawClient open(port);
  // Remembers the current listener; the loop below waits until a newer one has started.
  auto running = platform::TCPListenerTesting::lastStarted();
  platform::TCPListenerTesting::holdStart(true);
  PromiseProbe pending;
  // A different port for the second start, kept in range: 8080 gives 8081, 65535 gives 1.
  context_->callAsync("VelnorWebServer", "start", {port == 65535 ? 1 : port + 1},
                      pending.promise());
  // The framework's queue runs calls in any order; the start has reached the server once its
  // listener has started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::TCPListenerTesting::lastStarted() == running &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Destroying while the second start is still pending must reject it with ERR_WEB_SERVER and the
  // stop message.
  context_->destroyModules();
  auto rejected = rejection(pending.wait());
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(rejected->code, "ERR_WEB_SERVER");
  EXPECT_EQ(rejected->message, "本地 Web 服务已停止");
  EXPECT_EQ(open.readToEnd(), "");
}

} // namespace
} // namespace velnor::web::testing
