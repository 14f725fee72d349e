#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform {

/// The platform's application main: sets up the simulated device from the command line
/// (`--data DIR`, `--package DIR`), creates the application delegate from its runtime class name,
/// launches it, connects the window scene named in the package's scene configuration, makes the
/// application active and serves the main loop until the application terminates. Returns the exit
/// status: 0 after an orderly end, 2 when the device cannot be set up.
int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName);

/// Posts a lifecycle move to the application: the delegate's callback, then the default
/// notification centre's notice. Runs on the main queue; returns at once.
enum class LifecycleEvent {
  didBecomeActive,
  willResignActive,
  didEnterBackground,
  willEnterForeground,
  willTerminate
};
void postLifecycleEvent(LifecycleEvent event);
/// The same, run at once on the calling thread (which must be the main thread).
void deliverLifecycleEvent(LifecycleEvent event);
std::optional<LifecycleEvent> lifecycleEventNamed(const std::string& name);

/// How long the orderly end waits, twice, for work in flight (`WorkInFlight`): before
/// will-terminate for calls under way, after it for the work it started.
inline constexpr std::chrono::seconds kTerminationSettleTime{1};

/// The settle time in use: `kTerminationSettleTime`, unless the environment names another in
/// milliseconds in VELNOR_TERMINATION_SETTLE_MS (a positive whole number), so that a test of work
/// that must finish at the end waits for that work, not for a real-time race on a loaded machine.
std::chrono::milliseconds terminationSettleTime();

/// Ends the application from any thread; the one owner of the app's end. First the dispatch
/// stand-in enters its ending phase (delayed work is skipped from now on) and the `begun` work
/// registered with `onTerminate` runs on the calling thread. The main loop keeps serving the main
/// queue while it waits: work under way (`WorkInFlight`, and every task posted to block the end)
/// gets up to `terminationSettleTime()` to finish, then the `beforeWillTerminate` work runs and
/// will-terminate is posted, then the work under way (also what will-terminate started) gets up
/// to `terminationSettleTime()` more, then the `afterWillTerminate` work runs, the defaults are
/// written, every platform thread is stopped and joined, and the main loop stops, so that
/// `UIApplicationMain` returns 0. The watchdog over the end (`TerminationWatchdog`) is armed as it
/// begins: an end not over within its grace period ends the process anyway. Further calls do
/// nothing.
void terminateApplication();

/// Work the platform runs when the application ends.
struct TerminationHooks {
  /// At once, on the thread that ends the application, before any wait: stop taking new work
  /// (the JavaScript host stops running requests). Must be quick.
  std::function<void()> begun;
  /// On the main thread, before will-terminate (the JavaScript host writes its pending answers).
  std::function<void()> beforeWillTerminate;
  /// On the main thread, after will-terminate and its work (the host's reader stops, modules
  /// are destroyed).
  std::function<void()> afterWillTerminate;
};
/// Takes part in the app's end. Registered once the end has begun, the hooks take part from the
/// next step on, and `begun` runs at once on the registering thread.
void onTerminate(TerminationHooks hooks);

} // namespace platform
