#pragma once

#include <string>
#include <string_view>

namespace platform {

/// The five types of a system log entry.
enum class LogType { debug, info, defaultType, error, fault };

/// A system log handle for one subsystem and category; entries go to syslog with the ident
/// "com.ombrix.sdk", the category in the entry and a distinct priority per type.
class SystemLog {
public:
  SystemLog(std::string subsystem, std::string category);
  void log(LogType type, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

private:
  std::string subsystem_;
  std::string category_;
};

/// The platform's plain log line (standard error, never starting with "{").
void plainLog(std::string_view message);

} // namespace platform
