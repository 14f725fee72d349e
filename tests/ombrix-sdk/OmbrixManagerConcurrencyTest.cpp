// The push manager called from several threads at once (as the JavaScript thread, the module
// queue and the main thread do): configuration, token requests, badge, gateway control and
// notifications, against the fake push service and the fake gateway. Every completion comes
// exactly once, the collaborators end with the manager's configuration, and no connection but
// the current one stays active.
#include "ombrix-sdk/OmbrixManager.h"
#include "ombrix-sdk/OmbrixStorage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/ombrix-sdk/OmbrixManagerTesting.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/FakePushService.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace ombrix {
namespace {

using velnor::testing::FakeGateway;
using velnor::testing::FakePushService;
using velnor::testing::Reply;

constexpr int kRounds = 40;

const std::string kDeviceReply =
    R"({"code":0,"message":"ok","data":{"id":42,"app_id":3,"token":"t","platform":"ios",)"
    R"("channel":"apns","status":1,"created_at":"2026-01-01","updated_at":"2026-01-02"}})";

/// Counts the calls of each completion handed out.
class CompletionCounter {
public:
  explicit CompletionCounter(testing::Journal& journal) : journal_(journal) {}

  OmbrixManager::TokenCompletion make() {
    int id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_++;
      calls_[id] = 0;
    }
    return [this, id](const std::optional<std::string>& token,
                      const std::optional<platform::Error>& error) {
      EXPECT_NE(token.has_value(), error.has_value());
      {
        std::lock_guard lock(mutex_);
        ++calls_[id];
      }
      journal_.add("counted");
    };
  }
  bool allCalled() const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, calls] : calls_)
      if (calls == 0)
        return false;
    return true;
  }
  std::map<int, int> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  testing::Journal& journal_;
  mutable std::mutex mutex_;
  int next_ = 0;
  std::map<int, int> calls_;
};

TEST(OmbrixManagerConcurrencyTest, ManyThreadsAtOnceKeepTheManagerConsistent) {
  FakePushService service;
  service.setDefaultReply(Reply::json(200, kDeviceReply));
  FakeGateway gateway;
  testing::ManagerEnvironment env(false);
  env.manager->setGatewayBaseURL(gateway.baseURL());
  auto& manager = *env.manager;
  manager.storage()->saveDeviceToken("feed");
  manager.configure("app-0", "key", service.baseURL());
  CompletionCounter counter(env.journal);
  std::atomic<int> badgeCompletions{0};

  std::vector<std::thread> workers;
  const auto worker = [&](auto body) {
    workers.emplace_back([&env, body] {
      body();
      env.journal.add("worker.done");
    });
  };
  worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager.configure("app-" + std::to_string(i % 3), "key", service.baseURL());
      manager.configureForTokenAcquisition();
    }
  });
  worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 2 == 0)
        manager.registerForPushNotifications(counter.make());
      else
        manager.acquirePushToken(counter.make());
    }
  });
  worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager.setBadgeNumber(i, [&](const std::optional<platform::Error>&) { ++badgeCompletions; });
      manager.incrementBadgeNumber(1);
      (void)manager.getCurrentBadgeNumber();
    }
  });
  worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager.connectWebSocket();
      if (i % 3 == 0)
        manager.disconnectWebSocket();
    }
  });
  worker([&] {
    const platform::Dictionary info{{"push_id", "p"}};
    for (int i = 0; i < kRounds; ++i) {
      manager.handleNotification(info);
      manager.handleNotificationClick(info);
      manager.setDelegate(i % 2 == 0 ? std::weak_ptr<OmbrixDelegate>(env.delegate)
                                     : std::weak_ptr<OmbrixDelegate>());
      manager.setNotificationManagementMode(i % 2 == 0 ? OmbrixNotificationManagementMode::passive
                                                       : OmbrixNotificationManagementMode::active);
      manager.enableAutomaticNotificationTracking();
      (void)manager.getDeviceId();
      (void)manager.pendingDeviceToken();
    }
  });
  // Lifecycle notices come on the main thread, as the platform posts them.
  for (int i = 0; i < 5; ++i) {
    platform::DispatchQueue::main().async([&env] {
      env.lifecycle.post(platform::kApplicationWillResignActive);
      env.lifecycle.post(platform::kApplicationDidBecomeActive);
    });
  }

  // This thread is the main thread meanwhile: it serves the main queue.
  testing::serveMainQueueUntil([&] {
    return env.journal.count("worker.done") == workers.size() && counter.allCalled() &&
           badgeCompletions.load() == kRounds;
  });
  for (auto& thread : workers)
    thread.join();
  env.center.callbackQueue().sync([] {});
  platform::MainLoop::drain();

  for (const auto& [id, calls] : counter.calls())
    EXPECT_EQ(calls, 1) << "completion " << id;
  // Every configuration reached the statistics object under the same lock: the last one it got is
  // the manager's.
  const auto configured = env.journal.matching("stats.configure ");
  ASSERT_FALSE(configured.empty());
  EXPECT_EQ(configured.back(),
            "stats.configure " + manager.config()->appId() + " " + service.baseURL());
  EXPECT_EQ(manager.storage()->getConfig(), *manager.config());
  // Only the current connection may be active.
  const auto current = manager.wsConnection();
  for (const auto& connection : env.manager->liveConnections()) {
    if (connection != current) {
      EXPECT_FALSE(connection->isActive());
    }
  }
  manager.disconnectWebSocket();
  gateway.waitForOpenCount(0);
}

} // namespace
} // namespace ombrix
