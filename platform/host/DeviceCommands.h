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
/// on failure it sets "message".
class DeviceCommands {
public:
  using Handler =
      std::function<bool(const boost::json::object& request, boost::json::object& answer)>;

  static DeviceCommands& shared();

  /// Adds or replaces the handler of `command`; later stand-ins add their own commands.
  void add(const std::string& command, Handler handler);
  /// Runs `command`; an unknown command answers ok false with a message naming it.
  bool run(const std::string& command, const boost::json::object& request,
           boost::json::object& answer);
  /// Adds the members of every state contributor to a `state` answer.
  void addStateContributor(std::function<void(boost::json::object&)> contributor);

private:
  DeviceCommands();
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::function<void(boost::json::object&)>> stateContributors_;
};

} // namespace platform
