// Serves an app package's "web" folder with the loopback web server until SIGINT or SIGTERM.
// Usage: velnor_web_serve PACKAGE PORT
// Prints "ready <port>" once the listener is ready.

#include "modules/web-server/LocalWebServer.h"
#include "platform/bundle/Bundle.h"

#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velnor_web_serve PACKAGE PORT\n";
    return 2;
  }
  std::string error;
  if (!platform::Bundle::setMainBundlePath(argv[1], &error)) {
    std::cerr << "cannot load the package: " << error << "\n";
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr); // Before any thread starts: they inherit it.

  auto server = std::make_shared<velnor::web::LocalWebServer>();
  std::promise<platform::PromiseSettlement> started;
  server->start(std::atoll(argv[2]), platform::Promise([&](platform::PromiseSettlement result) {
                  started.set_value(std::move(result));
                }));
  auto result = started.get_future().get();
  if (const auto* rejected = std::get_if<platform::PromiseRejection>(&result)) {
    std::cerr << rejected->code << ": " << rejected->message << "\n";
    return 1;
  }
  if (const auto* failure = std::get_if<platform::Error>(&result)) {
    std::cerr << failure->description() << "\n";
    return 1;
  }
  std::cout << "ready " << argv[2] << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  std::promise<void> stopped;
  server->stop(platform::Promise([&](platform::PromiseSettlement) { stopped.set_value(); }));
  stopped.get_future().wait();
  return 0;
}
