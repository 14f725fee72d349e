#pragma once

#include "platform/application/Window.h"
#include "platform/foundation/Value.h"
#include "platform/modules/Module.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// What the host factory hands the JavaScript host when it starts it.
struct HostStartRequest {
  std::string moduleName;
  std::optional<std::string> bundleURL;
  std::shared_ptr<Window> window;
  std::optional<Dictionary> initialProperties;
  std::optional<Dictionary> launchOptions;
  std::vector<ModuleClass> moduleClasses;
};

/// The JavaScript host. The process has at most one; it registers under the runtime class name
/// "JavaScriptHost".
class JavaScriptHost {
public:
  virtual ~JavaScriptHost() = default;
  virtual void start(HostStartRequest request) = 0;
};

} // namespace platform
