#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnor::testing {

/// The app as a child process with its console on pipes, for end-to-end tests.
class AppProcess {
public:
  /// Variables the app gets on top of the test's own environment (a name given here replaces the
  /// test's value).
  using Environment = std::map<std::string, std::string>;

  explicit AppProcess(const std::vector<std::string>& arguments,
                      const Environment& environment = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  /// Writes `line` and a newline; false when the app no longer reads its input (it ended).
  bool send(const std::string& line);
  /// The next output line that parses as a JSON object, or absent after `timeout` or at the end.
  std::optional<boost::json::object>
  nextObject(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// The next JSON object that has member "id" equal to `id`.
  std::optional<boost::json::object>
  answerTo(std::int64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// Everything the app writes to standard output until it closes it (or `timeout` passes).
  std::string remainingOutput(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void closeInput();
  /// From now on the app's standard output is left unread, as by a reader that stopped reading.
  void pauseOutput() { outputPaused_ = true; }
  /// Sends `number` to the app; nothing once it has been waited for.
  void signal(int number);
  int pid() const { return pid_; }
  /// Waits for the process to end; its exit status, or -1 after `timeout` (the process is then
  /// killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// Everything the app wrote to standard error so far.
  const std::string& standardError();
  /// Reads on until the app has written `text` to standard error; false when it has not by
  /// `timeout` or its standard error ended without it.
  bool awaitStandardError(const std::string& text,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
  bool readMore(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  bool outputPaused_ = false;
  std::string buffer_;
  std::string errorText_;
};

} // namespace velnor::testing
