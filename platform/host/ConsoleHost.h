#pragma once

#include "platform/dispatch/WorkInFlight.h"
#include "platform/host/ConsoleLineReader.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/JavaScriptHost.h"

#include <atomic>
#include <boost/json/object.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

/// The JavaScript host of this platform: instead of running a bundle it speaks the device console,
/// one JSON object per line, requests on standard input and answers and events on standard output.
/// The reader thread plays the JavaScript thread: synchronous module functions run on it.
class ConsoleHost : public JavaScriptHost, public std::enable_shared_from_this<ConsoleHost> {
public:
  /// The domain of the errors the host answers itself.
  static constexpr const char* kErrorDomain = "JavaScriptHost";

  ConsoleHost();
  ~ConsoleHost() override;

  /// Registers the request's modules, announces the start and starts reading standard input.
  void start(HostStartRequest request) override;

  /// Handles one console line (the reader thread calls it; tests too).
  void handleLine(const std::string& line);
  /// Reads lines until the end of the input. A line longer than the reader's limit is answered
  /// with the host's error without being parsed.
  void serve(ConsoleLineReader& reader);
  /// Sets up the modules without starting a reader (tests).
  void startWithoutReader(HostStartRequest request);

  const std::shared_ptr<AppContext>& appContext() const { return appContext_; }
  /// Waits until no asynchronous call is pending or `timeout` has passed.
  bool waitForPendingAnswers(std::chrono::milliseconds timeout);

private:
  void handleCall(const boost::json::value& id, const boost::json::object& request);
  void handleDeviceCommand(const boost::json::value& id, const boost::json::object& request);
  void answerError(const boost::json::value& id, const std::string& message);
  /// Counts an answer that is written later, until `endPendingAnswer()`. While any is pending the
  /// host holds work in flight, which the application's orderly end waits for.
  void beginPendingAnswer();
  void endPendingAnswer();
  void setUp(HostStartRequest request);

  std::shared_ptr<AppContext> appContext_;
  std::mutex pendingMutex_;
  std::condition_variable pendingChanged_;
  std::size_t pending_ = 0;
  WorkInFlight::Token inFlight_;
};

} // namespace platform
