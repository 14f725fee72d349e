#include "platform/host/ConsoleHost.h"

#include "platform/application/ApplicationMain.h"
#include "platform/foundation/JSONParsing.h"
#include "platform/foundation/Runtime.h"
#include "platform/foundation/ValueJSON.h"
#include "platform/host/ConsoleWriter.h"
#include "platform/host/DeviceCommands.h"

#include <boost/json/parse.hpp>
#include <thread>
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

ConsoleHost::~ConsoleHost() = default;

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
  // When the application ends: answers are written first (pending answers are work in flight,
  // which the application waits for before will-terminate), modules are destroyed after it.
  std::weak_ptr<AppContext> context = appContext_;
  onTerminate([] { ConsoleWriter::shared().flush(); },
              [context] {
                if (auto strong = context.lock())
                  strong->destroyModules();
              });
  // The reader keeps the host alive: it may outlive whoever started it.
  std::thread([self = shared_from_this()] {
    ConsoleLineReader reader(ConsoleLineReader::fromFileDescriptor(STDIN_FILENO));
    self->serve(reader);
    terminateApplication();
  }).detach();
}

void ConsoleHost::serve(ConsoleLineReader& reader) {
  while (auto line = reader.next()) {
    if (line->tooLong)
      answerError(nullptr, "a line longer than " + std::to_string(reader.maximumLength()) +
                               " bytes is not read; the console goes on after its next newline");
    else
      handleLine(line->text);
  }
}

bool ConsoleHost::waitForPendingAnswers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(pendingMutex_);
  return pendingChanged_.wait_for(lock, timeout, [this] { return pending_ == 0; });
}

void ConsoleHost::beginPendingAnswer() {
  std::lock_guard lock(pendingMutex_);
  if (pending_++ == 0)
    inFlight_ = WorkInFlight::begin();
}

void ConsoleHost::endPendingAnswer() {
  WorkInFlight::Token ended;
  {
    std::lock_guard lock(pendingMutex_);
    if (--pending_ == 0)
      ended = std::move(inFlight_);
    pendingChanged_.notify_all();
  }
  // Ends here, without the lock: whoever waits for the work may be told at once.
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
  if (request.contains("call"))
    handleCall(id, request);
  else if (request.contains("os"))
    handleDeviceCommand(id, request);
  else
    answerError(id, "a request needs \"call\" or \"os\"");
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
    beginPendingAnswer();
    Promise promise([this, id](PromiseSettlement settlement) {
      json::object answer{{"id", id}};
      if (const auto* value = std::get_if<Value>(&settlement))
        answer["resolve"] = valueToJSON(*value);
      else if (const auto* rejection = std::get_if<PromiseRejection>(&settlement))
        answer["reject"] = json::object{{"code", rejection->code}, {"message", rejection->message}};
      else if (const auto* error = std::get_if<Error>(&settlement))
        answer["reject"] = errorObject(error->domain, error->code, error->localizedDescription);
      ConsoleWriter::shared().write(answer);
      endPendingAnswer();
    });
    try {
      appContext_->callAsync(moduleName, functionName, arguments, promise);
    } catch (...) {
      endPendingAnswer();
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
  beginPendingAnswer();
  // Some commands answer once the simulated device has: count them as pending until then.
  DeviceCommands::shared().run(std::string(command.as_string()), request,
                               [this, answer](bool ok, json::object details) mutable {
                                 answer["ok"] = ok;
                                 for (auto& member : details)
                                   answer[member.key()] = std::move(member.value());
                                 ConsoleWriter::shared().write(answer);
                                 endPendingAnswer();
                               });
}

} // namespace platform
