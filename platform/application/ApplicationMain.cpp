#include "platform/application/ApplicationMain.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/application/DataFolderLock.h"
#include "platform/application/DeviceState.h"
#include "platform/application/NotificationCenter.h"
#include "platform/application/SceneDelegate.h"
#include "platform/application/StartupPoint.h"
#include "platform/application/TerminationSignals.h"
#include "platform/application/TerminationWatchdog.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/files/FileManager.h"
#include "platform/foundation/BrokenPipeSignal.h"
#include "platform/foundation/Runtime.h"
#include "platform/foundation/Sandbox.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {
namespace {

struct Options {
  std::filesystem::path dataRoot;
  std::filesystem::path package;
};

std::filesystem::path executableFolder(const char* argv0) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    self = std::filesystem::absolute(argv0, error);
  return self.parent_path();
}

/// What `--help` prints.
std::string usage() {
  return R"(usage: velnor [--data DIR] [--package DIR]

Starts the Velnor app. Its JavaScript host is a console on standard input and output: one JSON
object per line, requests in, answers and events out (lines that are not JSON objects are logs).

options:
  --data DIR      the simulated device's data (default $XDG_DATA_HOME/velnor, else
                  ~/.local/share/velnor); one app runs on it at a time
  --package DIR   the app package (default Velnordev.app beside the program)
  --help          prints this text and exits

console:
  {"id":1,"call":"Module.function","args":[...]}  calls a module function; answered with
                                                   "resolve", "reject", "return" or "throw"
  {"id":2,"os":"<command>",...}                    drives the simulated device (lifecycle,
                                                   device, windows, state, notifications: see
                                                   the README); answered with "ok"
  A request the host cannot serve gets {"id":...,"error":{"domain":"JavaScriptHost",...}}.
  A line longer than 16 MiB (16777216 bytes) gets that error without being read; the console
  goes on after its next newline.
  End of input, SIGINT and SIGTERM end the app with status 0; a request read once the end has
  begun gets that error and does not run. When the end is not over within )" +
         std::to_string(kTerminationGracePeriod.count()) +
         R"( s of
  its beginning, the app exits anyway, without the rest of it.
)";
}

enum class Parsed { run, help, error };

/// Parses the device's own options; an error for anything else, with a message.
Parsed parseOptions(int argc, char** argv, Options& options, std::string& message) {
  options.package = executableFolder(argc > 0 ? argv[0] : "velnor") / "Velnordev.app";
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto takeValue = [&](std::filesystem::path& into) {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        message = std::string(argument) + " needs a folder";
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (argument == "--help")
      return Parsed::help;
    if (argument == "--data") {
      if (!takeValue(options.dataRoot))
        return Parsed::error;
    } else if (argument == "--package") {
      if (!takeValue(options.package))
        return Parsed::error;
    } else {
      message = "unknown option " + std::string(argument) +
                " (use --data DIR, --package DIR; --help tells more)";
      return Parsed::error;
    }
  }
  return Parsed::run;
}

// Whether the end has begun is the dispatch stand-in's phase, changed only under this lock, so
// that a participant either joins before the end takes the hooks or sees that it has begun.
std::mutex terminationMutex;
std::vector<TerminationHooks> terminationHooks;

std::string sceneDelegateClassName(const Bundle& bundle) {
  // UIApplicationSceneManifest > UISceneConfigurations > UIWindowSceneSessionRoleApplication
  // > [0] > UISceneDelegateClassName
  auto manifest = bundle.objectForInfoDictionaryKey("UIApplicationSceneManifest");
  if (manifest) {
    const auto* configurations = manifest->member("UISceneConfigurations");
    const auto* role =
        configurations ? configurations->member("UIWindowSceneSessionRoleApplication") : nullptr;
    const auto* list = role ? role->asArray() : nullptr;
    if (list && !list->empty())
      if (const auto* name = (*list)[0].member("UISceneDelegateClassName"))
        if (const auto* text = name->asText())
          return *text;
  }
  return "SceneDelegate";
}

std::shared_ptr<ApplicationDelegate>& applicationDelegate() {
  static auto* delegate = new std::shared_ptr<ApplicationDelegate>();
  return *delegate;
}

const char* notificationName(LifecycleEvent event) {
  switch (event) {
  case LifecycleEvent::didBecomeActive:
    return kApplicationDidBecomeActive;
  case LifecycleEvent::willResignActive:
    return kApplicationWillResignActive;
  case LifecycleEvent::didEnterBackground:
    return kApplicationDidEnterBackground;
  case LifecycleEvent::willEnterForeground:
    return kApplicationWillEnterForeground;
  case LifecycleEvent::willTerminate:
    return kApplicationWillTerminate;
  }
  return "";
}

/// For tests: with VELNOR_REPORT_THREADS_AT_EXIT set, tells on standard error how many threads
/// besides this one are still alive as the app's main is about to return (none, after an
/// orderly end).
void reportThreadsAtExit() {
  if (std::getenv("VELNOR_REPORT_THREADS_AT_EXIT") == nullptr)
    return;
  std::error_code error;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error))
    ++threads;
  std::size_t others = threads > 0 ? threads - 1 : 0;
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // ThreadSanitizer runs a thread of its own from the first thread the app started.
  if (others > 0)
    --others;
#endif
#endif
  std::cerr << "velnor: threads at exit: " << others << std::endl;
}

} // namespace

std::optional<LifecycleEvent> lifecycleEventNamed(const std::string& name) {
  if (name == "didBecomeActive")
    return LifecycleEvent::didBecomeActive;
  if (name == "willResignActive")
    return LifecycleEvent::willResignActive;
  if (name == "didEnterBackground")
    return LifecycleEvent::didEnterBackground;
  if (name == "willEnterForeground")
    return LifecycleEvent::willEnterForeground;
  if (name == "willTerminate")
    return LifecycleEvent::willTerminate;
  return std::nullopt;
}

void deliverLifecycleEvent(LifecycleEvent event) {
  auto& application = Application::shared();
  if (auto* delegate = application.delegate()) {
    switch (event) {
    case LifecycleEvent::didBecomeActive:
      delegate->applicationDidBecomeActive(application);
      break;
    case LifecycleEvent::willResignActive:
      delegate->applicationWillResignActive(application);
      break;
    case LifecycleEvent::didEnterBackground:
      delegate->applicationDidEnterBackground(application);
      break;
    case LifecycleEvent::willEnterForeground:
      delegate->applicationWillEnterForeground(application);
      break;
    case LifecycleEvent::willTerminate:
      delegate->applicationWillTerminate(application);
      break;
    }
  }
  NotificationCenter::defaultCenter().post(notificationName(event));
}

void postLifecycleEvent(LifecycleEvent event) {
  DispatchQueue::main().async([event] { deliverLifecycleEvent(event); });
}

void onTerminate(TerminationHooks hooks) {
  std::function<void()> begunNow;
  {
    std::lock_guard lock(terminationMutex);
    // One that joins once the end has begun takes part in it from the step it joins at; what it
    // would have done at the start is done now.
    if (DispatchShutdown::phase() != DispatchShutdown::Phase::running)
      begunNow = hooks.begun;
    terminationHooks.push_back(std::move(hooks));
  }
  if (begunNow)
    begunNow();
}

std::chrono::milliseconds terminationSettleTime() {
  static const std::chrono::milliseconds settle = [] {
    std::chrono::milliseconds chosen = kTerminationSettleTime;
    if (const char* text = std::getenv("VELNOR_TERMINATION_SETTLE_MS"); text && *text) {
      std::int64_t value = 0;
      const std::string_view view(text);
      const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
      if (error == std::errc() && end == view.data() + view.size() && value > 0)
        chosen = std::chrono::milliseconds(value);
    }
    return chosen;
  }();
  return settle;
}

namespace {

/// The hooks registered so far: each step of the end takes those there are when it comes.
std::vector<TerminationHooks> currentHooks() {
  std::lock_guard lock(terminationMutex);
  return terminationHooks;
}

/// The end's last step, on the main thread: the defaults are written, every platform thread is
/// stopped and joined (the main queue is served meanwhile), and the main loop returns.
void finishTermination() {
  TerminationWatchdog::enterStep("stopping the console and destroying the modules");
  for (const auto& hook : currentHooks())
    if (hook.afterWillTerminate)
      hook.afterWillTerminate();
  TerminationWatchdog::enterStep("writing the defaults");
  UserDefaults::flushAll();
  TerminationWatchdog::enterStep("stopping and joining the app's threads");
  DispatchShutdown::stop();
  MainLoop::stop();
}

} // namespace

void terminateApplication() {
  // The hooks registered before the end began are taken with it; one registered later runs its
  // `begun` step itself as it registers. So each runs once.
  std::vector<TerminationHooks> hooks;
  {
    std::lock_guard lock(terminationMutex);
    // From here on delayed work is skipped and no new request starts, so that what the waits
    // below see is all there is.
    if (!DispatchShutdown::beginEnding())
      return;
    hooks = terminationHooks;
  }
  // Whatever happens from here on, the end is over within its grace period.
  TerminationWatchdog::arm();
  TerminationWatchdog::enterStep("waiting for the work under way and for the main queue");
  for (const auto& hook : hooks)
    if (hook.begun)
      hook.begun();
  // Work under way first gets its time with the main loop running, so that answers and
  // completions that come on the main queue arrive too; then the hooks and will-terminate; then
  // the work will-terminate started (a last report, say) gets its time; then the end.
  auto& main = DispatchQueue::main();
  WorkInFlight::settle(main, terminationSettleTime(), [&main] {
    TerminationWatchdog::enterStep("writing pending answers and delivering will-terminate");
    for (const auto& hook : currentHooks())
      if (hook.beforeWillTerminate)
        hook.beforeWillTerminate();
    deliverLifecycleEvent(LifecycleEvent::willTerminate);
    TerminationWatchdog::enterStep(
        "waiting for the work will-terminate started and for the main queue");
    WorkInFlight::settle(main, terminationSettleTime(), finishTermination);
  });
}

int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName) {
  (void)principalClassName; // only the platform's default application class exists here
  // Before any thread exists, so that every thread inherits the block.
  blockTerminationSignals();
  // Before any connection or pipe exists: a peer that hangs up ends that connection, not the app.
  ignoreBrokenPipeSignal();
  Options options;
  std::string message;
  switch (parseOptions(argc, argv, options, message)) {
  case Parsed::help:
    std::cout << usage();
    return 0;
  case Parsed::error:
    std::cerr << "velnor: " << message << "\n";
    return 2;
  case Parsed::run:
    break;
  }
  if (!options.dataRoot.empty())
    Sandbox::setDataRoot(std::filesystem::absolute(options.dataRoot));
  // The data root is made ours alone (0700, refused when another user owns it), and temporary
  // files that writes killed half-way left behind are cleared before anything is written.
  if (Error error; !FileManager::createPrivateFolder(Sandbox::dataRoot(), &error)) {
    std::cerr << "velnor: cannot create the data folder " << Sandbox::dataRoot() << ": "
              << error.localizedDescription << "\n";
    return 2;
  }
  // One app runs on a data folder at a time; a second one leaves it as it is.
  {
    Error error;
    switch (DataFolderLock::acquire(Sandbox::dataRoot(), &error)) {
    case DataFolderLock::Outcome::held:
      break;
    case DataFolderLock::Outcome::inUse:
      std::cerr << "velnor: the data folder " << Sandbox::dataRoot()
                << " is in use by another running app; one app runs on a data folder at a time\n";
      return 2;
    case DataFolderLock::Outcome::failed:
      std::cerr << "velnor: cannot claim the data folder " << Sandbox::dataRoot() << ": "
                << error.localizedDescription << "\n";
      return 2;
    }
  }
  FileManager::removeAbandonedTemporaryFiles(Sandbox::dataRoot(), true);
  // The badge and the user's notification setting of the last run come back.
  DeviceState::open();
  if (!Bundle::setMainBundlePath(options.package, &message)) {
    std::cerr << "velnor: cannot load the app package " << options.package << ": " << message
              << "\n";
    return 2;
  }

  auto delegate = ClassRegistry<ApplicationDelegate>::create(delegateClassName);
  if (!delegate) {
    std::cerr << "velnor: no application delegate class named " << delegateClassName << "\n";
    return 2;
  }
  applicationDelegate() = delegate;
  auto& application = Application::shared();
  application.setDelegate(delegate.get());

  static_assert(2 * kTerminationSettleTime < kTerminationGracePeriod);
  // The end can begin from the launch on. It waits twice for work in flight; the watchdog over
  // it comes well after both.
  TerminationWatchdog::start(std::max<std::chrono::milliseconds>(
      kTerminationGracePeriod, 2 * terminationSettleTime() + std::chrono::seconds(3)));

  DispatchQueue::main().async([&application, delegate] {
    reachStartupPoint("launch");
    delegate->application(application, std::nullopt);

    // The scene delegate is known before the scene connects, so that it chooses the scene's
    // windowing-control style as it does for every window scene connected later.
    auto sceneDelegate =
        ClassRegistry<WindowSceneDelegate>::create(sceneDelegateClassName(Bundle::main()));
    application.setSceneDelegate(sceneDelegate);
    auto scene = std::make_shared<WindowScene>();
    scene->activationState = SceneActivationState::foregroundInactive;
    application.connectScene(scene);
    if (sceneDelegate)
      sceneDelegate->sceneWillConnect(scene, std::nullopt);
    scene->activationState = SceneActivationState::foregroundActive;
    reachStartupPoint("active");
    deliverLifecycleEvent(LifecycleEvent::didBecomeActive);
  });

  // Signals are taken from here on: an end they begin comes after the launch queued above, which
  // may be under way or not yet started; whoever joins the end later (the JavaScript host) still
  // takes part in it. Until here a signal waits, blocked.
  watchTerminationSignals();

  MainLoop::run();
  // Every other thread has been joined; the watchdog goes last.
  TerminationWatchdog::stop();
  reportThreadsAtExit();
  return 0;
}

} // namespace platform
