#pragma once

#include "platform/dispatch/PlatformThread.h"
#include "platform/dispatch/WorkInFlight.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/host/ConsoleLineReader.h"
#include "platform/modules/AppContext.h"
#include "platform/modules/JavaScriptHost.h"

#include <atomic>
#include <boost/json/object.hpp>
#include <memory>
#include <mutex>
#include <optional>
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

  /// The end has begun: from now on no request is run; each line still read is answered with
  /// the host's error (`kEndingMessage`). Requests already running go on.
  void stopTakingRequests();
  /// Ends the reader thread and waits for it: it stops waiting for input at once, and after the
  /// line it is handling, if any. Nothing is read from the input afterwards.
  void stopReading();

  /// The error message of a request read once the end has begun.
  static constexpr const char* kEndingMessage = "the app is ending; the request was not run";

private:
  void handleCall(const boost::json::value& id, const boost::json::object& request);
  void handleDeviceCommand(const boost::json::value& id, const boost::json::object& request);
  void answerError(const boost::json::value& id, const std::string& message);
  /// Work in flight for a request about to run, or absent once the end has begun. Taken under
  /// the same lock as `stopTakingRequests`, so a request either starts before the end's first
  /// wait counts what is in flight, or not at all.
  std::optional<WorkInFlight::Token> admitRequest();
  void setUp(HostStartRequest request);
  /// Makes the reader stop waiting for input, without waiting for it.
  void signalReaderToStop();

  std::shared_ptr<AppContext> appContext_;
  std::mutex admissionMutex_;
  bool takingRequests_ = true;
  /// The reader thread (the JavaScript thread) and what stops it.
  PlatformThread reader_;
  std::unique_ptr<FileDescriptor> stopReader_;
  std::atomic<bool> readerStopped_{false};
};

} // namespace platform
