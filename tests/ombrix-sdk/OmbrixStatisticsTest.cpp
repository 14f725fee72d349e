/*
 * Tests the statistics component, which queues notification click and open events, stores the
 * queue as a JSON array under one preferences key and reports it in batches. The tests run on a
 * manual dispatch clock, so the report timer only fires on an explicit advance. A recording HTTPS
 * client lets each test decide when and how reports are answered. Tests cover the start of a batch
 * at ten events, duplicate skipping, dropping or keeping a batch after a failed report, and timer
 * behaviour across the application lifecycle. Persistence is checked by reloading the store, by a
 * real HTTP round trip to a fake push service, and by killing a spawned child process.
 */
#include "ombrix-sdk/OmbrixStatistics.h"

#include "platform/application/NotificationCenter.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/PreferencesFile.h"
#include "platform/defaults/PreferencesJournal.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/foundation/Sandbox.h"
#include "tests/ombrix-sdk/PushTestSupport.h"
#include "tests/ombrix-sdk/SdkTestSupport.h"
#include "tests/support/FakePushService.h"

#include <boost/json/parse.hpp>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Needed to copy this process's environment into the child spawned by TheQueueSurvivesAKill.
extern char** environ;

namespace ombrix {
namespace {

using testing::LogCapture;
using testing::MainLoopThread;
using velnor::testing::FakePushService;
using velnor::testing::Reply;
using Level = OmbrixLogger::LogLevel;
using namespace std::chrono_literals;

// The child test runs only when this variable is set, and uses it as the device root.
constexpr const char* kChildRootVariable = "VELNOR_STATISTICS_CHILD_ROOT";

OmbrixNotificationData notification(std::optional<std::string> dedupKey,
                                    std::optional<std::int64_t> pushLogID = std::nullopt) {
  platform::Dictionary userInfo;
  // Keys are set only when given, so a missing key is absent from the data rather than empty.
  if (dedupKey)
    userInfo.set("dedup_key", *dedupKey);
  if (pushLogID)
    userInfo.set("push_log_id", *pushLogID);
  return OmbrixNotificationData(userInfo);
}

/// The queue as the store on disk holds it now: what a new process would load.
std::vector<StatisticsEvent> storedQueue() {
  // Reads the store file itself rather than the in-memory defaults, so the result shows what
  // reached the disk.
  const auto file =
      platform::PreferencesFile::storedValues(platform::UserDefaults::standard().file());
  const auto* stored = file.find(std::string_view(OmbrixStatistics::pendingStatisticsKey));
  // An absent key, or a value that is not data, reads as an empty queue.
  if (stored == nullptr || stored->asData() == nullptr)
    return {};
  std::vector<StatisticsEvent> events;
  const auto& bytes = stored->asData()->bytes;
  const auto json = boost::json::parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (const auto& item : json.as_array())
    events.push_back(*StatisticsEvent::fromJSON(item));
  return events;
}

std::vector<std::string> keysOf(const std::vector<StatisticsEvent>& events) {
  std::vector<std::string> keys;
  for (const auto& event : events)
    keys.push_back(event.dedupKey().value_or("-") + ":" + std::string(rawValue(event.event())));
  return keys;
}

/// An HTTPS client that records the reports it is asked for and answers them when told to, or
/// at once on the calling thread with a set result.
class RecordingNetworking : public OmbrixNetworking {
public:
  struct Call {
    std::string appId;
    std::string deviceToken;
    std::vector<StatisticsEvent> events;
  };

  void reportStatistics(const std::string& appId, const std::string& deviceToken,
                        const std::vector<StatisticsEvent>& events,
                        VoidCompletion completion) override {
    // The call is recorded and waiters are woken before any answer, so waitForCalls sees a report
    // even when its answer is held back.
    std::unique_lock lock(mutex_);
    calls_.push_back({appId, deviceToken, events});
    changed_.notify_all();
    if (answerAtOnce_) {
      const auto result = *answerAtOnce_;
      // The lock is released around the completion, so a completion that reaches back into this
      // client does not deadlock on mutex_.
      lock.unlock();
      completion(result);
      lock.lock();
      // Counted only after the completion returns, so waitForAnswersAtOnce also waits for the
      // component's handling of the answer.
      ++answeredAtOnce_;
      changed_.notify_all();
      return;
    }
    held_.push_back(std::move(completion));
  }

  // nullopt switches back to holding completions for answer().
  void answerAtOnce(std::optional<OmbrixResult<OmbrixVoid>> result) {
    std::lock_guard lock(mutex_);
    answerAtOnce_ = std::move(result);
  }

  /// Answers the oldest report still open.
  void answer(const OmbrixResult<OmbrixVoid>& result) {
    VoidCompletion completion;
    {
      std::lock_guard lock(mutex_);
      // First in, first out; at least one report must be held when this is called.
      completion = std::move(held_.front());
      held_.erase(held_.begin());
    }
    completion(result);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<Call> waitForCalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Waits at most hangGuard and throws on timeout, so a missing report fails the test instead of
    // hanging it.
    if (!changed_.wait_for(lock, testing::hangGuard, [&] { return calls_.size() >= count; }))
      throw std::runtime_error("the statistics were never reported");
    return calls_;
  }

  /// Waits until `count` reports were answered at once and their completions have returned.
  void waitForAnswersAtOnce(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, testing::hangGuard, [&] { return answeredAtOnce_ >= count; }))
      throw std::runtime_error("the reports were never answered");
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t answeredAtOnce_ = 0;
  std::vector<Call> calls_;
  std::vector<VoidCompletion> held_;
  std::optional<OmbrixResult<OmbrixVoid>> answerAtOnce_;
};

const OmbrixResult<OmbrixVoid> kSuccess = OmbrixVoid{};

OmbrixResult<OmbrixVoid> failure(OmbrixError::Code code) {
  return OmbrixError(code);
}

class OmbrixStatisticsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Switched before make() so the component's timer is created on manual time.
    platform::DispatchClock::useManualTime();
    statistics_ = OmbrixStatistics::make();
  }

  void TearDown() override {
    // The component is destroyed while manual time is still in force.
    statistics_.reset();
    platform::DispatchClock::useRealTime();
  }

  /// Configures the component with the recording client and stores a device token.
  void configure() {
    // The token is stored before configure; a report without a token only logs a warning.
    OmbrixStorage().saveDeviceToken("device-token");
    statistics_->configure(OmbrixConfig("app-1", "key", "https://push.example/api/v1"),
                           networking_);
  }

  void clicks(int count, int first = 0) {
    // Uses keys "k<first>" through "k<first+count-1>": clicks(3, 2) gives k2, k3 and k4.
    for (int i = first; i < first + count; ++i)
      statistics_->recordNotificationClick(notification("k" + std::to_string(i)), {});
  }

  /// Restarts the component as a new launch would: the store read afresh from disk.
  void restart() {
    statistics_.reset();
    // Drops the cached defaults, so the new component loads the queue from disk.
    platform::UserDefaults::resetForTesting();
    statistics_ = OmbrixStatistics::make();
  }

  /// Restarts the component with nothing stored.
  void freshStart() {
    statistics_.reset();
    // Removes the queue before restarting, so each case in a loop starts empty.
    platform::UserDefaults::standard().remove(OmbrixStatistics::pendingStatisticsKey);
    restart();
  }

  testing::TemporaryDevice device_;
  MainLoopThread loop_;
  LogCapture log_;
  std::shared_ptr<RecordingNetworking> networking_ = std::make_shared<RecordingNetworking>();
  // Declared last, so it is destroyed before the networking client, the loop thread and the device
  // it uses.
  std::shared_ptr<OmbrixStatistics> statistics_;
};

TEST_F(OmbrixStatisticsTest, TheTenthEventStartsAReportOfAllTen) {
  configure();
  // Answering at once on the calling thread removes the events under the queue lock: the lock
  // must be free by the time the report starts.
  networking_->answerAtOnce(kSuccess);
  clicks(9);
  // Nine events are stored but start no report.
  EXPECT_TRUE(networking_->calls().empty());
  EXPECT_EQ(storedQueue().size(), 9u);

  // The report starts off the recording thread, which does not wait for it.
  clicks(1, 9);
  networking_->waitForAnswersAtOnce(1);
  const auto calls = networking_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].appId, "app-1");
  EXPECT_EQ(calls[0].deviceToken, "device-token");
  EXPECT_EQ(keysOf(calls[0].events),
            (std::vector<std::string>{"k0:click", "k1:click", "k2:click", "k3:click", "k4:click",
                                      "k5:click", "k6:click", "k7:click", "k8:click", "k9:click"}));
  EXPECT_TRUE(log_.contains(Level::info, "开始上报 10 个统计事件"));
  EXPECT_TRUE(log_.contains(Level::info, "统计数据上报成功，移除 10 个事件"));
  EXPECT_TRUE(storedQueue().empty());
}

TEST_F(OmbrixStatisticsTest, DuplicatesOfAPendingEventAreSkipped) {
  struct Record {
    bool open;
    std::optional<std::string> key;
    std::optional<std::int64_t> pushLogID = std::nullopt;
  };
  struct Case {
    const char* name;
    Record first, second;
    std::size_t queued;
  };
  // Two records are duplicates when key and event type match: clicks without keys count as one
  // even with different push logs, while a click and an open of one tap stay apart.
  const std::vector<Case> cases{
      {"ClickAndOpenOfOneTap", {false, "k"}, {true, "k"}, 2},
      {"TwoClicksWithoutKeys", {false, std::nullopt, 1}, {false, std::nullopt, 2}, 1},
      {"SameKeyOtherPushLog", {false, "k", 1}, {false, "k", 2}, 1},
      {"KeyAndNoKey", {false, std::nullopt}, {false, "k"}, 2},
      {"OtherKeys", {true, "a"}, {true, "b"}, 2},
  };
  for (const auto& [name, first, second, queued] : cases) {
    freshStart();
    log_.clear();
    for (const auto& record : {first, second}) {
      const auto data = notification(record.key, record.pushLogID);
      if (record.open)
        statistics_->recordNotificationOpen(data, {});
      else
        statistics_->recordNotificationClick(data, {});
    }
    EXPECT_EQ(storedQueue().size(), queued) << name;
    // Each record logs either a skip or a queue line, so the skips number 2 - queued.
    EXPECT_EQ(log_.count("重复统计事件，跳过: "), 2 - queued) << name;
    EXPECT_EQ(log_.count("统计事件已添加到队列: "), queued) << name;
  }
}

TEST_F(OmbrixStatisticsTest, ARecordCarriesTheNotificationAndTheWholeSecond) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  statistics_->recordNotificationOpen(notification("k", 99), {});
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const auto queue = storedQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].pushLogID(), 99u);
  EXPECT_EQ(queue[0].dedupKey(), "k");
  EXPECT_EQ(queue[0].event(), StatisticsEventType::open);
  // Whole seconds since the epoch, bracketed by readings taken just before and just after the
  // record.
  EXPECT_GE(queue[0].timestamp(), before);
  EXPECT_LE(queue[0].timestamp(), after);
  EXPECT_EQ(log_.count("推送打开统计记录: "), 1u);

  statistics_->recordNotificationReceived(notification("r"), {});
  EXPECT_EQ(log_.count("推送接收统计记录: "), 1u);
  // A receipt is logged but never queued: the queue keeps only the open.
  EXPECT_EQ(storedQueue().size(), 1u);
}

TEST_F(OmbrixStatisticsTest, OnlyTheReportedEventsLeaveTheQueue) {
  configure();
  clicks(2);
  statistics_->reportPendingEvents();
  // The report carries k0 and k1 and is held open.
  networking_->waitForCalls(1);
  clicks(3, 2);
  // A report in flight: another one neither starts nor logs.
  log_.clear();
  statistics_->reportPendingEvents();
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(networking_->calls().size(), 1u);

  networking_->answer(kSuccess);
  // Only k0 and k1 leave; k2 to k4, recorded while the report was open, stay queued.
  EXPECT_EQ(keysOf(storedQueue()), (std::vector<std::string>{"k2:click", "k3:click", "k4:click"}));
  statistics_->reportPendingEvents();
  EXPECT_EQ(keysOf(networking_->waitForCalls(2)[1].events),
            (std::vector<std::string>{"k2:click", "k3:click", "k4:click"}));
}

TEST_F(OmbrixStatisticsTest, ARejectedBatchIsDroppedAndAFailedOneKept) {
  struct Case {
    OmbrixError::Code code;
    std::size_t kept;
  };
  // Only badRequest drops the batch, with a warning; the other errors keep both events.
  for (const auto& [code, kept] :
       {Case{OmbrixError::badRequest, 0}, Case{OmbrixError::serverError, 2},
        Case{OmbrixError::networkConnectionFailed, 2}, Case{OmbrixError::unauthorized, 2}}) {
    freshStart();
    // A fresh client each round, so its first call is this round's failed report.
    networking_ = std::make_shared<RecordingNetworking>();
    configure();
    log_.clear();
    clicks(2);
    networking_->answerAtOnce(failure(code));
    statistics_->reportPendingEvents();
    EXPECT_EQ(storedQueue().size(), kept) << code;
    EXPECT_TRUE(log_.contains(Level::error, "统计数据上报失败: OmbrixError"));
    EXPECT_EQ(log_.contains(Level::warning, "统计数据格式错误，丢弃这批事件"), kept == 0);
  }
  // What failed goes again with the next tick of the timer, unchanged.
  networking_->answerAtOnce(std::nullopt);
  platform::DispatchClock::advance(OmbrixStatistics::reportInterval);
  // The last round failed with unauthorized, so k0 and k1 are still queued; the timer sends them
  // as this client's second call.
  EXPECT_EQ(keysOf(networking_->waitForCalls(2)[1].events),
            (std::vector<std::string>{"k0:click", "k1:click"}));
}

TEST_F(OmbrixStatisticsTest, NothingIsSentWithoutConfigurationOrDeviceToken) {
  clicks(9);
  statistics_->reportPendingEvents();
  // Without configuration the events stay queued and only a debug line is logged.
  EXPECT_TRUE(log_.contains(Level::debug, "配置缺失，无法上报统计数据"));
  EXPECT_EQ(storedQueue().size(), 9u);

  statistics_->configure(OmbrixConfig("app-1", "key", "https://push.example/api/v1"), networking_);
  statistics_->reportPendingEvents();
  // Without a token no report starts.
  EXPECT_TRUE(log_.contains(Level::warning, "设备token缺失，无法上报统计数据"));
  EXPECT_TRUE(networking_->calls().empty());

  // The flag was cleared: the next trigger reports.
  OmbrixStorage().saveDeviceToken("late-token");
  statistics_->reportPendingEvents();
  EXPECT_EQ(networking_->waitForCalls(1)[0].deviceToken, "late-token");
}

TEST_F(OmbrixStatisticsTest, AnEmptyQueueSendsNothingAndLogsNothing) {
  configure();
  log_.clear();
  statistics_->reportPendingEvents();
  EXPECT_TRUE(networking_->calls().empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(OmbrixStatisticsTest, TheQueueSurvivesARestart) {
  clicks(3);
  restart();
  EXPECT_TRUE(log_.contains(Level::info, "加载了 3 个本地缓存的统计事件"));
  configure();
  statistics_->reportPendingEvents();
  // The report is held unanswered, so k0 to k2 are still pending when k0 is recorded again.
  EXPECT_EQ(keysOf(networking_->waitForCalls(1)[0].events),
            (std::vector<std::string>{"k0:click", "k1:click", "k2:click"}));
  // The loaded events keep their ids: a duplicate of one is still skipped.
  clicks(1);
  EXPECT_EQ(log_.count("重复统计事件，跳过: "), 1u);
}

TEST_F(OmbrixStatisticsTest, OnceWrittenTheStoreFileAloneHoldsTheQueueAsAJSONArray) {
  clicks(2);
  statistics_->recordNotificationOpen(notification(std::nullopt, 7), {});
  // After synchronize the journal file is gone, so the store file alone holds the data.
  ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
  EXPECT_FALSE(std::filesystem::exists(
      platform::PreferencesJournal::pathFor(platform::UserDefaults::standard().file())));

  // What any property-list reader finds: the UTF-8 JSON array of the events, as data.
  const auto file = testing::readPropertyListFile(platform::UserDefaults::standard().file());
  const auto* stored = file.find(std::string_view(OmbrixStatistics::pendingStatisticsKey));
  ASSERT_TRUE(stored != nullptr && stored->asData() != nullptr);
  const auto& bytes = stored->asData()->bytes;
  const auto json = boost::json::parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(json.is_array());
  std::vector<std::vector<std::string>> keys;
  for (const auto& item : json.as_array()) {
    keys.emplace_back();
    for (const auto& field : item.as_object())
      keys.back().emplace_back(field.key());
  }
  // Each event keeps the key order id, key, event, timestamp. A missing dedup key is left out
  // rather than written as null, and a push log id takes its place.
  EXPECT_EQ(keys,
            (std::vector<std::vector<std::string>>{{"id", "dedup_key", "event", "timestamp"},
                                                   {"id", "dedup_key", "event", "timestamp"},
                                                   {"id", "push_log_id", "event", "timestamp"}}));
  EXPECT_EQ(json.as_array()[2].at("push_log_id"), 7);
  EXPECT_EQ(json.as_array()[2].at("event"), "open");
}

TEST_F(OmbrixStatisticsTest, AStoredQueueThatDoesNotDecodeIsLoggedAndKeptUntilTheNextSave) {
  // The second item's event is "Click" with a capital letter, which fails decoding; the whole
  // stored queue fails to load, not just that item.
  const std::string stored = R"([{"id":"A","event":"click","timestamp":1},)"
                             R"({"id":"B","event":"Click","timestamp":2}])";
  platform::UserDefaults::standard().set(
      OmbrixStatistics::pendingStatisticsKey,
      platform::Data{std::vector<std::uint8_t>(stored.begin(), stored.end())});
  platform::UserDefaults::standard().synchronize();
  restart();
  EXPECT_EQ(log_.count("加载本地统计事件失败: "), 1u);
  // The stored bytes are left untouched after the failed load.
  EXPECT_EQ(
      platform::UserDefaults::standard().data(OmbrixStatistics::pendingStatisticsKey)->bytes.size(),
      stored.size());
  clicks(1);
  // The first save replaces the undecodable data, so only k0 remains and A and B are gone.
  EXPECT_EQ(keysOf(storedQueue()), std::vector<std::string>{"k0:click"});

  freshStart();
  EXPECT_TRUE(log_.contains(Level::debug, "没有本地缓存的统计事件"));
}

TEST_F(OmbrixStatisticsTest, TheTimerFollowsTheApplicationLifecycle) {
  configure();
  clicks(1);
  auto& center = platform::NotificationCenter::defaultCenter();

  // The report interval is 30 seconds here: nothing at 29 seconds, a report at 30.
  platform::DispatchClock::advance(29s);
  MainLoopThread::flush();
  EXPECT_TRUE(networking_->calls().empty());
  platform::DispatchClock::advance(1s);
  networking_->waitForCalls(1);
  networking_->answer(failure(OmbrixError::serverError));

  // Background: the timer stops, then a report starts.
  center.post(platform::kApplicationDidEnterBackground);
  EXPECT_TRUE(log_.contains(Level::info, "应用进入后台，上报统计数据"));
  // The background report starts at once, while the timer stops; the following 120 seconds bring
  // no call.
  EXPECT_EQ(networking_->calls().size(), 2u);
  networking_->answer(failure(OmbrixError::serverError));
  platform::DispatchClock::advance(120s);
  MainLoopThread::flush();
  EXPECT_EQ(networking_->calls().size(), 2u);

  // Active again: a new timer.
  center.post(platform::kApplicationDidBecomeActive);
  EXPECT_TRUE(log_.contains(Level::info, "应用变为活跃，恢复统计上报"));
  platform::DispatchClock::advance(30s);
  // The event kept after the failed reports goes again once the new timer reaches 30 seconds.
  networking_->waitForCalls(3);
  networking_->answer(failure(OmbrixError::serverError));

  // Terminate: a report, then no timer.
  center.post(platform::kApplicationWillTerminate);
  EXPECT_TRUE(log_.contains(Level::info, "应用即将终止，上报统计数据"));
  EXPECT_EQ(networking_->calls().size(), 4u);
  networking_->answer(kSuccess);
  platform::DispatchClock::advance(120s);
  MainLoopThread::flush();
  EXPECT_EQ(networking_->calls().size(), 4u);
  // The terminate report succeeded and emptied the queue, and no timer runs after it.
  EXPECT_TRUE(storedQueue().empty());
}

TEST_F(OmbrixStatisticsTest, ReportsThroughTheHTTPSClientToThePushService) {
  struct Case {
    Reply reply;
    std::size_t kept;
  };
  // 204 removes the batch and 400 drops it, so both keep 0; 500 keeps all ten.
  for (const auto& [reply, kept] : {Case{Reply::json(204, ""), 0}, Case{Reply::json(400, "{}"), 0},
                                    Case{Reply::json(500, "{}"), 10}}) {
    FakePushService service;
    service.enqueue(reply);
    auto networking = std::make_shared<OmbrixNetworking>();
    networking->configure(OmbrixConfig("app-1", "key", service.baseURL()));
    freshStart();
    OmbrixStorage().saveDeviceToken("device-token");
    statistics_->configure(OmbrixConfig("app-1", "key", service.baseURL()), networking);
    log_.clear();
    clicks(10);
    const auto request = service.waitForRequests(1)[0];
    // The report path is appended to the base URL's /api/v1 path.
    EXPECT_EQ(request.target, "/api/v1/apps/app-1/push/statistics/report");
    const auto body = boost::json::parse(request.body);
    EXPECT_EQ(body.at("device_token"), "device-token");
    EXPECT_EQ(body.at("statistics").as_array().size(), 10u);
    // For 400 nothing is kept, yet the failure line is the one awaited, since only 204 logs
    // success.
    log_.waitFor(kept == 0 && reply.status == 204 ? "统计数据上报成功" : "统计数据上报失败: ");
    MainLoopThread::flush();
    EXPECT_EQ(storedQueue().size(), kept) << reply.status;
  }
}

// The queue survives the process being killed: a child process records events and is killed
// with SIGKILL as soon as it says so; what it recorded is on the disk.
TEST(OmbrixStatisticsChildProcess, RecordsUntilKilled) {
  const char* root = std::getenv(kChildRootVariable);
  if (root == nullptr)
    GTEST_SKIP() << "runs as the child of TheQueueSurvivesAKill";
  // Points the child at the parent's device root, so both processes use the same store.
  platform::Sandbox::setDataRoot(std::filesystem::path(root) / "data");
  std::string error;
  ASSERT_TRUE(
      platform::Bundle::setMainBundlePath(std::filesystem::path(root) / "Test.app", &error));
  platform::UserDefaults::resetForTesting();
  // Keeps the console off stdout, so the parent reads only the marker.
  OmbrixLogger::setIsConsoleEnabled(false);
  const auto statistics = OmbrixStatistics::make();
  for (int i = 0; i < 5; ++i)
    statistics->recordNotificationClick(notification("k" + std::to_string(i)), {});
  // Printed only after all five records have returned; the child never calls synchronize, so what
  // survives is what each record wrote itself.
  std::fputs("recorded\n", stdout);
  std::fflush(stdout);
  // Waits until the parent's SIGKILL arrives.
  for (;;)
    ::pause();
}

TEST_F(OmbrixStatisticsTest, TheQueueSurvivesAKill) {
  // The parent's component is released before the child writes the same store.
  statistics_.reset();
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and its copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  // The existing environment plus the root variable that lets the child test run.
  environment.push_back(std::string(kChildRootVariable) + "=" + device_.root().string());
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Runs this same test binary again, filtered down to the child test.
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=OmbrixStatisticsChildProcess.RecordsUntilKilled";
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);

  std::string said;
  char buffer[256];
  // The parent closed its write end, so read returns 0 if the child exits without the marker, and
  // the loop ends.
  while (said.find("recorded\n") == std::string::npos) {
    const auto got = ::read(output[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_NE(said.find("recorded\n"), std::string::npos) << said;
  // WIFSIGNALED confirms the child was killed, not that it exited on its own.
  EXPECT_TRUE(WIFSIGNALED(status));

  // Reloads the store from the same device root the child wrote to.
  restart();
  EXPECT_EQ(keysOf(storedQueue()),
            (std::vector<std::string>{"k0:click", "k1:click", "k2:click", "k3:click", "k4:click"}));
  EXPECT_TRUE(log_.contains(Level::info, "加载了 5 个本地缓存的统计事件"));
}

} // namespace
} // namespace ombrix
