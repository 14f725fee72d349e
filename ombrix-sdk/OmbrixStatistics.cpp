/*
 * Builds and sends the push-statistics queue. Recording a click or open makes an event; `addEvent`
 * drops it if an equal one is pending, otherwise appends it with its JSON text made once and
 * rewrites the whole stored queue. A report copies the queue under `eventLock_`, sends it through
 * the networking client, and on completion `handleReportResult` removes the sent events by id and
 * stores the rest. Reports come from the repeating main-queue timer, from `requestReport` on
 * `reportQueue_` once the threshold is reached, and from the lifecycle observers. `pendingEvents_`
 * and `encodedEvents_` are parallel vectors and every change keeps them the same length and order.
 */
#include "ombrix-sdk/OmbrixStatistics.h"

#include "ombrix-sdk/OmbrixLogger.h"
#include "platform/defaults/UserDefaults.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace ombrix {

namespace {

// "nil" for an absent value, quotes around a string, `std::to_string` for any other type, so only
// numeric `T` compiles: "abc" gives "\"abc\"" and 3 gives "3".
template <class T> std::string optionalText(const std::optional<T>& value) {
  if (!value)
    return "nil";
  if constexpr (std::is_same_v<T, std::string>)
    return "\"" + *value + "\"";
  else
    return std::to_string(*value);
}

std::string describe(const OmbrixNotificationData& data) {
  return "OmbrixNotificationData(pushId: " + optionalText(data.pushId()) +
         ", pushLogID: " + optionalText(data.pushLogID()) +
         ", dedupKey: " + optionalText(data.dedupKey()) + ", title: " + optionalText(data.title()) +
         ", content: " + optionalText(data.content()) + ", badge: " + optionalText(data.badge()) +
         ", sound: " + optionalText(data.sound()) + ")";
}

std::string describe(const StatisticsEvent& event) {
  return "StatisticsEvent(id: " + event.id() + ", pushLogID: " + optionalText(event.pushLogID()) +
         ", dedupKey: " + optionalText(event.dedupKey()) +
         ", event: " + std::string(rawValue(event.event())) +
         ", timestamp: " + std::to_string(event.timestamp()) + ")";
}

/// Same type, and equal de-duplication keys (two absent keys are equal).
bool isDuplicate(const StatisticsEvent& queued, const StatisticsEvent& event) {
  // Two events of one type that both lack a key count as duplicates: a second keyless click is
  // dropped while the first is still pending.
  return queued.event() == event.event() && queued.dedupKey() == event.dedupKey();
}

// `duration_cast` truncates, so 12.9 seconds after the epoch gives 12.
std::int64_t secondsSince1970() {
  // Whole seconds, the fraction dropped.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

EncodeResult encode(const StatisticsEvent& event) {
  return serializeJSON(event.toJSON());
}

// One bad element fails the whole queue. The caller then loads nothing, and the stored bytes stay
// until the next save replaces them.
DecodeResult<std::vector<StatisticsEvent>> decodeQueue(const platform::Data& data) {
  auto parsed = parseJSON(
      std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
  if (!parsed)
    return parsed.error();
  const auto* array = parsed->if_array();
  if (array == nullptr)
    return DecodingError{"expected an array of events, found " +
                         std::string(describeJSONKind(*parsed))};
  std::vector<StatisticsEvent> events;
  events.reserve(array->size());
  for (std::size_t index = 0; index < array->size(); ++index) {
    auto event = StatisticsEvent::fromJSON((*array)[index]);
    if (!event)
      return DecodingError{"at index " + std::to_string(index) + ": " + event.error().description};
    events.push_back(std::move(event).value());
  }
  return events;
}

} // namespace

// The heap-held pointer is never deleted, so the instance is not destroyed during static
// destruction at exit.
std::shared_ptr<OmbrixStatistics> OmbrixStatistics::shared() {
  // Never released while the process runs.
  static auto* instance = new std::shared_ptr<OmbrixStatistics>(make());
  return *instance;
}

// Plain `new`, because the constructor is protected and out of reach of `make_shared`. `start()`
// comes only after a `shared_ptr` owns the object, since the `weak_from_this()` it uses would be
// empty before.
std::shared_ptr<OmbrixStatistics> OmbrixStatistics::make() {
  std::shared_ptr<OmbrixStatistics> made(new OmbrixStatistics());
  made->start();
  return made;
}

OmbrixStatistics::OmbrixStatistics() = default;

// The observers and the timer capture only a weak pointer, so a callback that is already on its
// way finds nothing to lock.
OmbrixStatistics::~OmbrixStatistics() {
  for (auto token : observers_)
    platform::NotificationCenter::defaultCenter().removeObserver(token);
  invalidateTimer();
}

void OmbrixStatistics::start() {
  // Later calls do nothing. The stored queue is loaded before the timer starts, so the first tick
  // sees it.
  std::call_once(started_, [this] {
    setupApplicationObservers();
    loadPendingEvents();
    scheduleReporting();
  });
}

void OmbrixStatistics::setupApplicationObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::weak_ptr<OmbrixStatistics> weakSelf = weak_from_this();
  // The lambda captures `center` and `observers_` by reference, so it must only be called here.
  // Calling through a pointer to a virtual member still dispatches virtually, so a subclass
  // override runs.
  const auto observe = [&](const char* name, void (OmbrixStatistics::*handler)()) {
    observers_.push_back(center.addObserver(name, [weakSelf, handler] {
      if (auto self = weakSelf.lock())
        ((*self).*handler)();
    }));
  };
  observe(platform::kApplicationWillTerminate, &OmbrixStatistics::applicationWillTerminate);
  observe(platform::kApplicationDidEnterBackground,
          &OmbrixStatistics::applicationDidEnterBackground);
  observe(platform::kApplicationDidBecomeActive, &OmbrixStatistics::applicationDidBecomeActive);
}

void OmbrixStatistics::configure(OmbrixConfig config,
                                 std::shared_ptr<OmbrixNetworking> networking) {
  // The config is moved onto the heap before the lock is taken. Because a report copies the shared
  // pointers, a later `configure` never changes a report in flight.
  auto held = std::make_shared<const OmbrixConfig>(std::move(config));
  std::lock_guard lock(configurationMutex_);
  config_ = std::move(held);
  networking_ = std::move(networking);
}

void OmbrixStatistics::recordNotificationReceived(const OmbrixNotificationData& pushData,
                                                  const platform::Dictionary& /*userInfo*/) {
  OmbrixLogger::info("推送接收统计记录: " + describe(pushData));
}

void OmbrixStatistics::recordNotificationClick(const OmbrixNotificationData& pushData,
                                               const platform::Dictionary& /*userInfo*/) {
  OmbrixLogger::info("推送点击统计记录: " + describe(pushData));
  record(pushData, StatisticsEventType::click);
}

void OmbrixStatistics::recordNotificationOpen(const OmbrixNotificationData& pushData,
                                              const platform::Dictionary& /*userInfo*/) {
  OmbrixLogger::info("推送打开统计记录: " + describe(pushData));
  record(pushData, StatisticsEventType::open);
}

void OmbrixStatistics::record(const OmbrixNotificationData& pushData, StatisticsEventType type) {
  // Carries the notification's push log id, its de-duplication key, the type and the current
  // whole-second time.
  addEvent(StatisticsEvent(pushData.pushLogID(), pushData.dedupKey(), type, secondsSince1970()));
}

void OmbrixStatistics::addEvent(StatisticsEvent event) {
  bool reportDue = false;
  {
    std::lock_guard lock(eventLock_);
    // A linear scan of the queue for each new event.
    const bool duplicate = std::ranges::any_of(
        pendingEvents_, [&](const StatisticsEvent& queued) { return isDuplicate(queued, event); });
    if (duplicate) {
      OmbrixLogger::debug("重复统计事件，跳过: " + describe(event));
      // A duplicate causes no save and no report.
      return;
    }
    // Encoded before the push so both vectors grow together. A failed encoding stays in its slot
    // as the error, and each save while it is queued logs that error and writes nothing.
    encodedEvents_.push_back(encode(event));
    pendingEvents_.push_back(std::move(event));
    savePendingEvents();
    OmbrixLogger::debug("统计事件已添加到队列: " + describe(pendingEvents_.back()));
    // Decided under the lock, but `requestReport` runs after the lock is released. With 9 pending,
    // the 10th event gives 10 >= 10 and starts a report. Each later event also asks until a report
    // removes them, and `reportRequested_` merges those requests.
    reportDue = pendingEvents_.size() >= reportThreshold;
  }
  if (reportDue)
    requestReport();
}

void OmbrixStatistics::requestReport() {
  // `exchange` returns the earlier value, so only the first request since the last run posts a
  // task.
  if (reportRequested_.exchange(true))
    return;
  reportQueue_.async([weakSelf = weak_from_this()] {
    auto self = weakSelf.lock();
    if (!self)
      return;
    // Cleared first: an event queued from now on is in the copy this report takes, or asks again.
    self->reportRequested_ = false;
    self->reportPendingEvents();
  });
}

void OmbrixStatistics::reportPendingEvents() {
  {
    std::lock_guard lock(reportingLock_);
    if (isReporting_)
      return;
    isReporting_ = true;
  }

  std::shared_ptr<const OmbrixConfig> config;
  std::shared_ptr<OmbrixNetworking> networking;
  {
    std::lock_guard lock(configurationMutex_);
    config = config_;
    networking = networking_;
  }
  if (!config || !networking) {
    OmbrixLogger::debug("配置缺失，无法上报统计数据");
    clearReporting();
    return;
  }

  std::vector<StatisticsEvent> events;
  {
    std::lock_guard lock(eventLock_);
    // A copy. Events queued after this point wait for the next report, and removal by id leaves
    // them in place.
    events = pendingEvents_;
  }
  if (events.empty()) {
    clearReporting();
    return;
  }
  OmbrixLogger::info("开始上报 " + std::to_string(events.size()) + " 个统计事件");

  // Only reached while `isReporting_` is set, so the lazily made storage is built by one report at
  // a time.
  const auto token = storage().getDeviceToken();
  if (!token) {
    OmbrixLogger::warning("设备token缺失，无法上报统计数据");
    clearReporting();
    return;
  }

  networking->reportStatistics(
      config->appId(), *token, events,
      [weakSelf = weak_from_this(), events](const OmbrixResult<OmbrixVoid>& result) {
        auto self = weakSelf.lock();
        if (!self)
          return;
        self->handleReportResult(result, events);
        // Cleared only after the removal, so a report that starts next sees the pruned queue and
        // does not send these events again.
        self->clearReporting();
      });
}

void OmbrixStatistics::clearReporting() {
  std::lock_guard lock(reportingLock_);
  isReporting_ = false;
}

void OmbrixStatistics::handleReportResult(const OmbrixResult<OmbrixVoid>& result,
                                          const std::vector<StatisticsEvent>& reportedEvents) {
  if (result) {
    OmbrixLogger::info("统计数据上报成功，移除 " + std::to_string(reportedEvents.size()) +
                       " 个事件");
    removeEvents(reportedEvents);
    return;
  }
  OmbrixLogger::error("统计数据上报失败: " + to_string(result.error()));
  // Only `badRequest` drops the batch. Every other failure leaves the events queued for the next
  // trigger.
  if (result.error() == OmbrixError::badRequest) {
    OmbrixLogger::warning("统计数据格式错误，丢弃这批事件");
    removeEvents(reportedEvents);
  }
}

// Matches by id, not position, because events may have been queued since the copy was taken. The
// compaction keeps order and moves both vectors in step: pending [a,b,c,d] with {a,c} sent moves b
// to 0 and d to 1, so kept is 2.
void OmbrixStatistics::removeEvents(const std::vector<StatisticsEvent>& events) {
  std::unordered_set<std::string> sent;
  for (const auto& event : events)
    sent.insert(event.id());
  std::lock_guard lock(eventLock_);
  std::size_t kept = 0;
  for (std::size_t index = 0; index < pendingEvents_.size(); ++index) {
    if (sent.contains(pendingEvents_[index].id()))
      continue;
    if (kept != index) {
      pendingEvents_[kept] = std::move(pendingEvents_[index]);
      encodedEvents_[kept] = std::move(encodedEvents_[index]);
    }
    ++kept;
  }
  pendingEvents_.erase(pendingEvents_.begin() + static_cast<std::ptrdiff_t>(kept),
                       pendingEvents_.end());
  encodedEvents_.erase(encodedEvents_.begin() + static_cast<std::ptrdiff_t>(kept),
                       encodedEvents_.end());
  savePendingEvents();
}

void OmbrixStatistics::savePendingEvents() {
  // The events' texts are made once, when queued: a save only joins them.
  std::size_t size = 2;
  for (const auto& encoded : encodedEvents_) {
    if (!encoded) {
      OmbrixLogger::error("保存待上报统计事件失败: " + encoded.error().description);
      return;
    }
    size += encoded->size() + 1;
  }
  platform::Data data;
  data.bytes.reserve(size);
  data.bytes.push_back('[');
  for (std::size_t index = 0; index < encodedEvents_.size(); ++index) {
    if (index > 0)
      data.bytes.push_back(',');
    // Dereferencing is valid because the loop above returned on any error.
    data.bytes.insert(data.bytes.end(), encodedEvents_[index]->begin(),
                      encodedEvents_[index]->end());
  }
  data.bytes.push_back(']');
  // The store keeps a change once it is made, also when the process is killed next; the file
  // itself is written later, off this thread.
  platform::UserDefaults::standard().set(pendingStatisticsKey, std::move(data));
  OmbrixLogger::debug("已保存 " + std::to_string(pendingEvents_.size()) + " 个待上报统计事件");
}

void OmbrixStatistics::loadPendingEvents() {
  const auto stored = platform::UserDefaults::standard().data(pendingStatisticsKey);
  if (!stored) {
    OmbrixLogger::debug("没有本地缓存的统计事件");
    return;
  }
  auto events = decodeQueue(*stored);
  if (!events) {
    OmbrixLogger::error("加载本地统计事件失败: " + events.error().description);
    return;
  }
  // Replaces the queue and makes the texts again so both vectors line up. `make()` runs this
  // before any caller holds the instance.
  std::lock_guard lock(eventLock_);
  pendingEvents_ = std::move(events).value();
  encodedEvents_.clear();
  encodedEvents_.reserve(pendingEvents_.size());
  for (const auto& event : pendingEvents_)
    encodedEvents_.push_back(encode(event));
  OmbrixLogger::info("加载了 " + std::to_string(pendingEvents_.size()) + " 个本地缓存的统计事件");
}

void OmbrixStatistics::scheduleReporting() {
  std::lock_guard lock(timerMutex_);
  // Keeps `applicationDidBecomeActive` from starting a second timer while one runs.
  if (reportTimer_)
    return;
  // The main queue always serves its timers, whichever thread starts reporting.
  reportTimer_ = platform::RepeatingTimer::schedule(platform::DispatchQueue::main(), reportInterval,
                                                    [weakSelf = weak_from_this()] {
                                                      if (auto self = weakSelf.lock())
                                                        self->reportPendingEvents();
                                                    });
}

void OmbrixStatistics::stopReporting() {
  invalidateTimer();
}

void OmbrixStatistics::invalidateTimer() {
  std::shared_ptr<platform::RepeatingTimer> timer;
  {
    std::lock_guard lock(timerMutex_);
    // Taken out under the lock but invalidated outside it, so the lock is never held across the
    // timer call.
    timer = std::exchange(reportTimer_, nullptr);
  }
  if (timer)
    timer->invalidate();
}

void OmbrixStatistics::applicationWillTerminate() {
  OmbrixLogger::info("应用即将终止，上报统计数据");
  // Both lifecycle handlers run the report on the thread that delivers the notification. The timer
  // is stopped in both, and only `applicationDidBecomeActive` starts it again.
  reportPendingEvents();
  stopReporting();
}

void OmbrixStatistics::applicationDidEnterBackground() {
  OmbrixLogger::info("应用进入后台，上报统计数据");
  stopReporting();
  reportPendingEvents();
}

void OmbrixStatistics::applicationDidBecomeActive() {
  OmbrixLogger::info("应用变为活跃，恢复统计上报");
  scheduleReporting();
}

OmbrixStorage& OmbrixStatistics::storage() {
  // Made lazily, on first use.
  if (!storage_)
    storage_ = std::make_unique<OmbrixStorage>();
  return *storage_;
}

} // namespace ombrix
