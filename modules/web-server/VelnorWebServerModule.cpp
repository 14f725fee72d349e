/*
 * Exposes a loopback web server to JavaScript as the "VelnorWebServer" module, where each async
 * function hands its arguments and promise to one shared LocalWebServer.
 */
#include "modules/web-server/VelnorWebServerModule.h"

#include <cstdint>
#include <utility>

namespace velnor::web {

using platform::Promise;

VelnorWebServerModule::VelnorWebServerModule(std::shared_ptr<platform::AppContext> appContext)
    : platform::Module(std::move(appContext)), server_(std::make_shared<LocalWebServer>()) {}

// Each lambda copies the server's shared pointer, so the server stays alive as long as any
// registered function does, whatever becomes of the module.
platform::ModuleDefinition VelnorWebServerModule::definition() {
  return platform::ModuleDefinition()
      .name("VelnorWebServer")
      .asyncFunction("start",
                     [server = server_](std::int64_t port, const Promise& promise) {
                       server->start(port, promise);
                     })
      .asyncFunction("stop", [server = server_](const Promise& promise) { server->stop(promise); })
      .asyncFunction("isRunning",
                     [server = server_](const Promise& promise) { server->isRunning(promise); })
      .onDestroy([server = server_] { server->stop(); });
}

} // namespace velnor::web
