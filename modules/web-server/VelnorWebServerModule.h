#pragma once

#include "modules/web-server/LocalWebServer.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/Module.h"

#include <memory>

namespace velnor::web {

/// The JavaScript-facing module "VelnorWebServer": start(port), stop() and isRunning() of the
/// loopback web server that serves the app package's "web" folder. Destroying the module stops
/// the server.
class VelnorWebServerModule : public platform::Module {
public:
  explicit VelnorWebServerModule(std::shared_ptr<platform::AppContext> appContext);

  platform::ModuleDefinition definition() override;

private:
  std::shared_ptr<LocalWebServer> server_;
};

} // namespace velnor::web
