#pragma once

#include "tests/app/AppProcess.h"

#include <boost/json.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnor::testing {

/// The app's console as a test drives it: a thread reads every JSON line the app writes (so the
/// app never blocks on a full pipe, whatever the test waits for) and keeps them in order; the
/// test sends requests and waits for lines by what they hold, with a long hang guard.
class AppConsole {
public:
  using Predicate = std::function<bool(const boost::json::object&)>;

  explicit AppConsole(const std::vector<std::string>& arguments);
  ~AppConsole();
  AppConsole(const AppConsole&) = delete;
  AppConsole& operator=(const AppConsole&) = delete;

  /// Sends `request` with the next id; returns the id.
  std::int64_t send(boost::json::object request);
  /// Calls `Module.function` and waits for its answer (resolve, reject, return, throw or error).
  boost::json::object call(const std::string& function, boost::json::array arguments = {});
  /// Sends a device command and waits for its answer.
  boost::json::object os(const std::string& command, boost::json::object fields = {});

  /// Index of the first line at or after `from` that matches, waiting for it to come.
  std::size_t await(const Predicate& predicate, std::size_t from = 0,
                    const std::string& what = "a line");
  /// Index of the answer to request `id`.
  std::size_t awaitAnswer(std::int64_t id);
  /// Index of the first event `name` at or after `from`.
  std::size_t awaitEvent(const std::string& name, std::size_t from = 0);
  /// The lines read so far, and one of them.
  std::size_t size() const;
  boost::json::object line(std::size_t index) const;
  /// Events named `name` among the lines read so far.
  std::vector<boost::json::object> events(const std::string& name) const;

  /// Ends the app's input and waits for its exit status (-1 when it does not end within a long
  /// hang guard; it is killed then).
  int finish();
  /// Sends the app a signal; its input stays open.
  void signal(int number);
  /// Waits for the app to end by itself (after a signal) and for its exit status (-1 when it
  /// does not end within a long hang guard; it is killed then).
  int awaitExit();
  /// What the app wrote to standard error (its log lines); only once `finish()` or `awaitExit()`
  /// has returned.
  const std::string& standardError();

  static bool isEvent(const boost::json::object& line, const std::string& name);

private:
  void read();

  AppProcess app_;
  std::int64_t nextId_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<boost::json::object> lines_;
  bool ended_ = false;
  std::thread reader_;
};

} // namespace velnor::testing
