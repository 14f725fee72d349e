#include "platform/application/ApplicationMain.h"

#include "platform/application/Application.h"
#include "platform/application/ApplicationDelegate.h"
#include "platform/application/NotificationCenter.h"
#include "platform/application/SceneDelegate.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/BrokenPipeSignal.h"
#include "platform/foundation/Runtime.h"
#include "platform/foundation/Sandbox.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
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

/// Parses the device's own options; returns false with a message for anything else.
bool parseOptions(int argc, char** argv, Options& options, std::string& message) {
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
    if (argument == "--data") {
      if (!takeValue(options.dataRoot))
        return false;
    } else if (argument == "--package") {
      if (!takeValue(options.package))
        return false;
    } else {
      message = "unknown option " + std::string(argument) + " (use --data DIR, --package DIR)";
      return false;
    }
  }
  return true;
}

std::mutex terminationMutex;
std::vector<std::function<void()>> beforeHooks;
std::vector<std::function<void()>> afterHooks;
std::atomic<bool> terminating{false};

std::array<int, 2> signalPipe = {-1, -1};

extern "C" void handleTerminationSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: wake the watcher thread.
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void watchTerminationSignals() {
  if (::pipe(signalPipe.data()) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = handleTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::thread([] {
    char byte = 0;
    while (true) {
      auto n = ::read(signalPipe[0], &byte, 1);
      if (n == 1)
        break;
      if (n < 0 && errno == EINTR)
        continue;
      return;
    }
    terminateApplication();
  }).detach();
}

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

std::shared_ptr<WindowSceneDelegate>& sceneDelegate() {
  static auto* delegate = new std::shared_ptr<WindowSceneDelegate>();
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

void onTerminate(std::function<void()> beforeWillTerminate,
                 std::function<void()> afterWillTerminate) {
  std::lock_guard lock(terminationMutex);
  if (beforeWillTerminate)
    beforeHooks.push_back(std::move(beforeWillTerminate));
  if (afterWillTerminate)
    afterHooks.push_back(std::move(afterWillTerminate));
}

void terminateApplication() {
  if (terminating.exchange(true))
    return;
  DispatchQueue::main().async([] {
    std::vector<std::function<void()>> before;
    std::vector<std::function<void()>> after;
    {
      std::lock_guard lock(terminationMutex);
      before.swap(beforeHooks);
      after.swap(afterHooks);
    }
    for (const auto& hook : before)
      hook();
    deliverLifecycleEvent(LifecycleEvent::willTerminate);
    for (const auto& hook : after)
      hook();
    UserDefaults::flushAll();
    MainLoop::stop();
  });
}

int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName) {
  (void)principalClassName; // only the platform's default application class exists here
  // Before any connection or pipe exists: a peer that hangs up ends that connection, not the app.
  ignoreBrokenPipeSignal();
  Options options;
  std::string message;
  if (!parseOptions(argc, argv, options, message)) {
    std::cerr << "velnor: " << message << "\n";
    return 2;
  }
  if (!options.dataRoot.empty()) {
    if (!Sandbox::createPrivateFolder(options.dataRoot)) {
      std::cerr << "velnor: cannot create the data folder " << options.dataRoot << ": "
                << std::strerror(errno) << "\n";
      return 2;
    }
    Sandbox::setDataRoot(std::filesystem::absolute(options.dataRoot));
  } else if (!Sandbox::createPrivateFolder(Sandbox::dataRoot())) {
    std::cerr << "velnor: cannot create the data folder " << Sandbox::dataRoot() << ": "
              << std::strerror(errno) << "\n";
    return 2;
  }
  if (!Bundle::setMainBundlePath(options.package, &message)) {
    std::cerr << "velnor: cannot load the app package " << options.package << ": " << message
              << "\n";
    return 2;
  }

  watchTerminationSignals();

  auto delegate = ClassRegistry<ApplicationDelegate>::create(delegateClassName);
  if (!delegate) {
    std::cerr << "velnor: no application delegate class named " << delegateClassName << "\n";
    return 2;
  }
  applicationDelegate() = delegate;
  auto& application = Application::shared();
  application.setDelegate(delegate.get());

  DispatchQueue::main().async([&application, delegate] {
    delegate->application(application, std::nullopt);

    auto name = sceneDelegateClassName(Bundle::main());
    auto scene = std::make_shared<WindowScene>();
    scene->activationState = SceneActivationState::foregroundInactive;
    application.connectScene(scene);
    if (auto sceneDelegateObject = ClassRegistry<WindowSceneDelegate>::create(name)) {
      sceneDelegate() = sceneDelegateObject;
      sceneDelegateObject->sceneWillConnect(scene, std::nullopt);
      if (auto style = sceneDelegateObject->preferredWindowingControlStyle(scene))
        scene->windowingControlStyle = *style;
    }
    scene->activationState = SceneActivationState::foregroundActive;
    deliverLifecycleEvent(LifecycleEvent::didBecomeActive);
  });

  MainLoop::run();
  return 0;
}

} // namespace platform
