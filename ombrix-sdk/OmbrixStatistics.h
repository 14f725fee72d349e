#pragma once

#include "ombrix-sdk/OmbrixConfig.h"
#include "ombrix-sdk/OmbrixJSON.h"
#include "ombrix-sdk/OmbrixNetworking.h"
#include "ombrix-sdk/OmbrixNotificationData.h"
#include "ombrix-sdk/OmbrixStorage.h"
#include "ombrix-sdk/StatisticsEvent.h"
#include "platform/application/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

/// Records clicks and opens of push notifications, keeps them in a queue that survives restarts
/// (the standard defaults store, "OmbrixPendingStatistics"), and sends the whole queue to the push
/// service, one report at a time: every 30 seconds, when the queue reaches 10 events, when the
/// application goes to the background or is about to terminate, and whenever asked.
///
/// Events are recorded from the first notification on; sending waits for `configure`. A report
/// that succeeds, or that the service rejects as malformed (1400), removes the events it carried;
/// any other failure keeps them for the next report.
///
/// Two locks: `eventLock_` guards the queue and its stored copy, `reportingLock_` the in-flight
/// flag. Neither is held while the other is taken, nor while a report, a completion or the HTTPS
/// client runs. The report timer runs on the main queue.
class OmbrixStatistics : public std::enable_shared_from_this<OmbrixStatistics> {
public:
  /// The defaults key of the stored queue.
  static constexpr const char* pendingStatisticsKey = "OmbrixPendingStatistics";
  /// A queue of this many events starts a report.
  static constexpr std::size_t reportThreshold = 10;
  static constexpr std::chrono::seconds reportInterval{30};

  /// The process-wide instance, made on first use.
  static std::shared_ptr<OmbrixStatistics> shared();
  /// A new instance with its creation steps run (observers, the stored queue, the timer): what
  /// `shared()` holds, and what a test makes to see the component start again.
  static std::shared_ptr<OmbrixStatistics> make();

  /// Stops observing the application and stops the timer.
  virtual ~OmbrixStatistics();
  OmbrixStatistics(const OmbrixStatistics&) = delete;
  OmbrixStatistics& operator=(const OmbrixStatistics&) = delete;

  /// Runs the creation steps once: registers the lifecycle observers, loads the stored queue and
  /// starts the timer. `make()` calls it; a subclass made with `std::make_shared` calls it itself.
  void start();

  /// Holds the configuration (for the application id of a report) and the HTTPS client.
  virtual void configure(OmbrixConfig config, std::shared_ptr<OmbrixNetworking> networking);
  /// Logs the notification; records nothing.
  virtual void recordNotificationReceived(const OmbrixNotificationData& pushData,
                                          const platform::Dictionary& userInfo);
  /// Queues a click event of the notification.
  virtual void recordNotificationClick(const OmbrixNotificationData& pushData,
                                       const platform::Dictionary& userInfo);
  /// Queues an open event of the notification.
  virtual void recordNotificationOpen(const OmbrixNotificationData& pushData,
                                      const platform::Dictionary& userInfo);
  /// Sends the whole queue in one report unless a report is in flight already.
  virtual void reportPendingEvents();

protected:
  OmbrixStatistics();

  /// Queues `event` unless an event of its type with an equal de-duplication key is pending;
  /// stores the queue; starts a report once the queue holds `reportThreshold` events.
  virtual void addEvent(StatisticsEvent event);
  /// Removes the reported events after a success or a 1400; keeps them after any other failure.
  virtual void handleReportResult(const OmbrixResult<OmbrixVoid>& result,
                                  const std::vector<StatisticsEvent>& reportedEvents);
  /// Starts the repeating report timer unless one runs.
  virtual void scheduleReporting();
  virtual void stopReporting();
  /// Writes the queue to the store; the caller holds `eventLock_`.
  virtual void savePendingEvents();
  /// Reads the stored queue; runs at creation.
  virtual void loadPendingEvents();
  virtual void setupApplicationObservers();
  virtual void applicationWillTerminate();
  virtual void applicationDidEnterBackground();
  virtual void applicationDidBecomeActive();

private:
  void record(const OmbrixNotificationData& pushData, StatisticsEventType type);
  /// Starts `reportPendingEvents()` on `reportQueue_`: a report copies and encodes the whole
  /// queue, which the thread that queued an event (a tap, on the main queue) does not wait for.
  /// Requests made while one waits to run are one request.
  void requestReport();
  void clearReporting();
  void invalidateTimer();
  /// Removes from the queue every event whose id is among `events`' and stores the rest.
  void removeEvents(const std::vector<StatisticsEvent>& events);
  OmbrixStorage& storage();

  // The queue, oldest first, and each event's JSON text (made once, when it is queued); guarded
  // by `eventLock_`.
  mutable std::mutex eventLock_;
  std::vector<StatisticsEvent> pendingEvents_;
  std::vector<EncodeResult> encodedEvents_;

  // Whether a report is in flight; guarded by `reportingLock_`.
  std::mutex reportingLock_;
  bool isReporting_ = false;
  // Where a report that a queued event started is prepared, and whether one waits to run there.
  platform::DispatchQueue reportQueue_{"com.ombrix.statistics.report"};
  std::atomic<bool> reportRequested_{false};

  // Handed over by `configure` to reports on other threads.
  mutable std::mutex configurationMutex_;
  std::shared_ptr<const OmbrixConfig> config_;
  std::shared_ptr<OmbrixNetworking> networking_;

  // Started and stopped from several threads.
  std::mutex timerMutex_;
  std::shared_ptr<platform::RepeatingTimer> reportTimer_;

  // Made inside a report, while the in-flight flag is held.
  std::unique_ptr<OmbrixStorage> storage_;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::once_flag started_;
};

} // namespace ombrix
