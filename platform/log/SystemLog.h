#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

/// The five types of a system log entry.
enum class LogType { debug, info, defaultType, error, fault };

/// A system log handle for one subsystem and category; entries go to syslog with the ident
/// "com.ombrix.sdk", the category in the entry ("[category] message"; a subsystem other than
/// "com.ombrix.sdk" is named before it) and a distinct priority per type.
class SystemLog {
public:
  /// Where entries go: syslog priority (LOG_DEBUG, LOG_INFO, LOG_NOTICE, LOG_ERR, LOG_CRIT),
  /// the ident and the entry text ("[category] message").
  using Sink = std::function<void(int priority, std::string_view ident, std::string_view text)>;

  SystemLog(std::string subsystem, std::string category);
  void log(LogType type, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  /// The syslog priority of `type`: debug LOG_DEBUG, info LOG_INFO, default LOG_NOTICE, error
  /// LOG_ERR, fault LOG_CRIT.
  static int priority(LogType type);

  /// Replaces where entries go (tests capture them); an empty sink restores syslog. Entries are
  /// handed to the sink on the logging thread, one call per entry.
  static void setSinkForTesting(Sink sink);

private:
  std::string subsystem_;
  std::string category_;
};

/// The platform's plain log line (standard error, never starting with "{").
void plainLog(std::string_view message);

} // namespace platform
