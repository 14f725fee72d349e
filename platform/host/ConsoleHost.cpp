#include "platform/host/ConsoleHost.h"

#include "platform/application/ApplicationMain.h"
#include "platform/application/StartupPoint.h"
#include "platform/foundation/JSONParsing.h"
#include "platform/foundation/Runtime.h"
#include "platform/foundation/ValueJSON.h"
#include "platform/host/ConsoleWriter.h"
#include "platform/host/DeviceCommands.h"

#include <boost/json/parse.hpp>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

namespace json = boost::json;

// The platform's one JavaScript host, made by the host factory by this runtime class name.
const RegisterClass<JavaScriptHost, ConsoleHost> registerConsoleHost("JavaScriptHost");

json::object errorObject(const std::string& domain, std::int64_t code, const std::string& message) {
  return json::object{{"domain", domain}, {"code", code}, {"message", message}};
}

} // namespace

ConsoleHost::ConsoleHost() = default;

ConsoleHost::~ConsoleHost() {
  // The reader holds the host; when it lets go last, this runs on the reader itself, which is
  // ending then (the app's end joins it).
  if (!reader_.isCurrent())
    stopReading();
}

void ConsoleHost::setUp(HostStartRequest request) {
  appContext_ = AppContext::create(
      [](const std::string& module, const std::string& event, const Value& body) {
        ConsoleWriter::shared().write(
            json::object{{"event", event}, {"module", module}, {"body", valueToJSON(body)}});
      });
  appContext_->registerModules(request.moduleClasses);
  ConsoleWriter::shared().write(json::object{
      {"host", "started"},
      {"component", request.moduleName},
      {"bundleURL", request.bundleURL ? json::value(*request.bundleURL) : json::value(nullptr)}});
}

void ConsoleHost::startWithoutReader(HostStartRequest request) {
  setUp(std::move(request));
}

void ConsoleHost::start(HostStartRequest request) {
  setUp(std::move(request));
  reachStartupPoint("host-started");
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  stopReader_ = std::make_unique<FileDescriptor>(stop);
  // When the application ends: no new request runs from the start of the end on (also when the
  // end began before the host got here); answers still to come are work in flight, which the end
  // waits for, and are written before will-terminate; after it the reader is stopped and joined,
  // and only then are the modules destroyed, so that nothing the console runs can meet a
  // destroyed module or outlive the process's main.
  std::weak_ptr<ConsoleHost> weak = weak_from_this();
  onTerminate({.begun =
                   [weak] {
                     if (auto host = weak.lock())
                       host->stopTakingRequests();
                   },
               .beforeWillTerminate = [] { ConsoleWriter::shared().flush(); },
               .afterWillTerminate =
                   [weak] {
                     auto host = weak.lock();
                     if (!host)
                       return;
                     host->stopReading();
                     if (host->appContext_)
                       host->appContext_->destroyModules();
                     // What a thread still wants to say now would race the process's exit,
                     // which flushes standard output without its lock.
                     ConsoleWriter::shared().close();
                   }});
  // The reader keeps the host alive: it may outlive whoever started it. Its stop is asked for
  // once: by the end's hook above, before the modules go, or else with every platform thread.
  reader_ = PlatformThread::start(
      "velnor-console",
      [self = shared_from_this(), stop] {
        ConsoleLineReader reader(ConsoleLineReader::fromFileDescriptor(STDIN_FILENO, stop));
        self->serve(reader);
        if (!self->readerStopped_)
          terminateApplication();
      },
      [weak] {
        if (auto host = weak.lock())
          host->signalReaderToStop();
      });
  reachStartupPoint("host-reading");
}

void ConsoleHost::serve(ConsoleLineReader& reader) {
  while (!readerStopped_) {
    auto line = reader.next();
    // A stop ends the input at once; a line it cut short is not a request.
    if (!line || readerStopped_)
      return;
    if (line->tooLong)
      answerError(nullptr, "a line longer than " + std::to_string(reader.maximumLength()) +
                               " bytes is not read; the console goes on after its next newline");
    else
      handleLine(line->text);
  }
}

void ConsoleHost::stopTakingRequests() {
  std::lock_guard lock(admissionMutex_);
  takingRequests_ = false;
}

void ConsoleHost::signalReaderToStop() {
  readerStopped_ = true;
  if (stopReader_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stopReader_->get(), &one, sizeof one);
  }
}

void ConsoleHost::stopReading() {
  // The thread's own stop, which the app's end would otherwise ask for with every thread's.
  reader_.requestStop();
  // On the main thread the main queue is served while the reader finishes, so a request on it
  // that waits in a main-queue `sync` is answered instead of holding both up.
  reader_.join();
}

std::optional<WorkInFlight::Token> ConsoleHost::admitRequest() {
  std::lock_guard lock(admissionMutex_);
  if (!takingRequests_)
    return std::nullopt;
  return WorkInFlight::begin();
}

void ConsoleHost::answerError(const json::value& id, const std::string& message) {
  ConsoleWriter::shared().write(
      json::object{{"id", id}, {"error", errorObject(kErrorDomain, 1, message)}});
}

void ConsoleHost::handleLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos)
    return;
  boost::system::error_code error;
  auto parsed = parseJSONText(line, error);
  if (error) {
    answerError(nullptr, "malformed line: " + error.message());
    return;
  }
  if (!parsed.is_object()) {
    answerError(nullptr, "a request must be a JSON object");
    return;
  }
  const auto& request = parsed.as_object();
  json::value id = nullptr;
  if (const auto* given = request.if_contains("id"))
    id = *given;
  if (!request.contains("call") && !request.contains("os")) {
    answerError(id, R"(a request needs "call" or "os")");
    return;
  }
  // Held while the request starts; an answer still to come holds work of its own.
  auto running = admitRequest();
  if (!running) {
    answerError(id, kEndingMessage);
    return;
  }
  if (request.contains("call"))
    handleCall(id, request);
  else
    handleDeviceCommand(id, request);
}

void ConsoleHost::handleCall(const json::value& id, const json::object& request) {
  const auto& call = request.at("call");
  if (!call.is_string()) {
    answerError(id, R"("call" must be a text of the form Module.function)");
    return;
  }
  std::string target(call.as_string());
  auto dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size()) {
    answerError(id, R"("call" must be a text of the form Module.function, got ")" + target + "\"");
    return;
  }
  std::string moduleName = target.substr(0, dot);
  std::string functionName = target.substr(dot + 1);
  std::vector<Value> arguments;
  if (const auto* args = request.if_contains("args")) {
    if (!args->is_array()) {
      answerError(id, "\"args\" must be an array");
      return;
    }
    for (const auto& argument : args->as_array())
      arguments.push_back(valueFromJSON(argument));
  }
  if (!appContext_) {
    answerError(id, "the JavaScript host has not started");
    return;
  }
  try {
    if (appContext_->isSync(moduleName, functionName)) {
      auto result = appContext_->callSync(moduleName, functionName, arguments);
      if (result.thrown)
        ConsoleWriter::shared().write(
            json::object{{"id", id},
                         {"throw", errorObject(result.thrown->domain, result.thrown->code,
                                               result.thrown->localizedDescription)}});
      else
        ConsoleWriter::shared().write(
            json::object{{"id", id}, {"return", valueToJSON(*result.value)}});
      return;
    }
    // The answer still to come is work in flight until it is written or the promise is let go.
    auto pending = std::make_shared<WorkInFlight::Token>(WorkInFlight::begin());
    Promise promise([id, pending](PromiseSettlement settlement) {
      json::object answer{{"id", id}};
      if (const auto* value = std::get_if<Value>(&settlement))
        answer["resolve"] = valueToJSON(*value);
      else if (const auto* rejection = std::get_if<PromiseRejection>(&settlement))
        answer["reject"] = json::object{{"code", rejection->code}, {"message", rejection->message}};
      else if (const auto* error = std::get_if<Error>(&settlement))
        answer["reject"] = errorObject(error->domain, error->code, error->localizedDescription);
      ConsoleWriter::shared().write(answer);
      pending->end();
    });
    try {
      appContext_->callAsync(moduleName, functionName, arguments, promise);
    } catch (...) {
      pending->end();
      throw;
    }
  } catch (const ArgumentError& problem) {
    answerError(id, problem.what());
  }
}

void ConsoleHost::handleDeviceCommand(const json::value& id, const json::object& request) {
  const auto& command = request.at("os");
  json::object answer{{"id", id}};
  if (!command.is_string()) {
    answer["ok"] = false;
    answer["message"] = "\"os\" must be a command name";
    ConsoleWriter::shared().write(answer);
    return;
  }
  // Some commands answer once the simulated device has: work in flight until then.
  auto pending = std::make_shared<WorkInFlight::Token>(WorkInFlight::begin());
  DeviceCommands::shared().run(std::string(command.as_string()), request,
                               [answer, pending](bool ok, json::object details) mutable {
                                 answer["ok"] = ok;
                                 for (auto& member : details)
                                   answer[member.key()] = std::move(member.value());
                                 ConsoleWriter::shared().write(answer);
                                 pending->end();
                               });
}

} // namespace platform
