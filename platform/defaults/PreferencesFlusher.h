#pragma once

#include "platform/defaults/PreferencesFile.h"
#include "platform/dispatch/PlatformThread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

/// Writes changed defaults files shortly after a change, on a thread of its own, so that a burst
/// of writes without `synchronize()` ends up on the disk as one file replacement. Files still
/// waiting when the process ends without the app's orderly end keep their changes in the journal.
class PreferencesFlusher {
public:
  /// How long a change waits for more changes before its file is written.
  static constexpr std::chrono::milliseconds kDelay{100};

  /// The one flusher of the process; never destroyed.
  static PreferencesFlusher& shared();

  /// Writes `file` once `kDelay` has passed (once, however often it is scheduled meanwhile).
  /// After `stop()` the file is written at once on the calling thread.
  void schedule(const std::shared_ptr<PreferencesFile>& file);
  /// Writes `file` as soon as the thread gets to it (its journal outgrew its bound).
  void scheduleNow(const std::shared_ptr<PreferencesFile>& file);
  /// For tests: while held, nothing scheduled is written (until released, or at `stop()`), so a
  /// test can show what survives a kill through the journal alone.
  void holdForTesting(bool held);
  /// Writes what is scheduled, ends the thread and waits for it. The app's end stops the thread
  /// like every platform thread, after `UserDefaults::flushAll`; a process that exits without the
  /// app's end calls this at exit.
  void stop();

private:
  /// Asks the thread to write what is scheduled and end, without waiting for it.
  void requestStop();
  PreferencesFlusher() = default;
  void run();
  void startThreadLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::weak_ptr<PreferencesFile>> due_;
  std::chrono::steady_clock::time_point deadline_;
  PlatformThread thread_;
  bool stopped_ = false;
  bool held_ = false;
};

} // namespace platform
