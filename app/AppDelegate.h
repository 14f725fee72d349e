#pragma once

#include "platform/modules/AppDelegateBase.h"
#include "platform/modules/ReactNativeDelegateBase.h"
#include "platform/modules/ReactNativeFactory.h"

#include <memory>
#include <optional>

namespace velnor {

/// The application delegate: at launch it makes the host delegate and the host factory and keeps
/// them; everything else is the base's, which hands each callback to the subscribers.
class AppDelegate : public platform::AppDelegateBase {
public:
  AppDelegate();

  /// The process entry's start: hands control to the platform's main loop with this class as the
  /// application delegate and returns its status.
  static int main(int argc, char** argv);

  bool application(platform::Application& application,
                   const std::optional<platform::Dictionary>& launchOptions) override;

  // The delegate's window, as the platform reads and writes it.
  std::shared_ptr<platform::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::Window> window) override { window_ = std::move(window); }

  // Host-factory provider: the window and the factory; the module name stays the default.
  std::shared_ptr<platform::Window> providerWindow() const override { return window_; }
  void setProviderWindow(std::shared_ptr<platform::Window> window) override {
    window_ = std::move(window);
  }
  std::shared_ptr<platform::ReactNativeFactory> hostFactory() const override {
    return reactNativeFactory_;
  }

  const std::shared_ptr<platform::ReactNativeDelegateBase>& reactNativeDelegate() const {
    return reactNativeDelegate_;
  }
  const std::shared_ptr<platform::ReactNativeFactory>& reactNativeFactory() const {
    return reactNativeFactory_;
  }

  /// The runtime class name the process entry hands to the platform.
  static constexpr const char* kClassName = "AppDelegate";

private:
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::ReactNativeDelegateBase> reactNativeDelegate_;
  std::shared_ptr<platform::ReactNativeFactory> reactNativeFactory_;
};

} // namespace velnor
