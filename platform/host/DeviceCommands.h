#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

/// The simulated operating system's side of the console: `{"id": 3, "os": "<command>", ...}`.
/// A handler fills the answer's members (besides "id" and "ok") and returns whether it succeeded;
/// on failure it sets "message". A command whose answer waits for the simulated device (a
/// delegate's completion handler, say) has an asynchronous handler instead, which replies once,
/// later and from any thread.
class DeviceCommands {
public:
  using Handler =
      std::function<bool(const boost::json::object& request, boost::json::object& answer)>;
  /// Answers a command: whether it succeeded, and the answer's members.
  using Reply = std::function<void(bool ok, boost::json::object answer)>;
  using AsyncHandler = std::function<void(const boost::json::object& request, Reply reply)>;

  static DeviceCommands& shared();

  /// Adds or replaces the handler of `command`; later stand-ins add their own commands.
  void add(const std::string& command, Handler handler);
  void addAsync(const std::string& command, AsyncHandler handler);
  /// Runs `command`; `reply` runs exactly once, at once for most commands and later for those
  /// that wait for the device. An unknown command answers ok false with a message naming it.
  void run(const std::string& command, const boost::json::object& request, Reply reply);
  /// Adds the members of every state contributor to a `state` answer.
  void addStateContributor(std::function<void(boost::json::object&)> contributor);

private:
  DeviceCommands();
  std::mutex mutex_;
  /// Every command's handler; one that answers at once is wrapped to reply as it returns.
  std::map<std::string, AsyncHandler> handlers_;
  std::vector<std::function<void(boost::json::object&)>> stateContributors_;
};

} // namespace platform
