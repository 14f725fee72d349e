#pragma once

#include "ombrix-sdk/SourceLocation.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/log/SystemLog.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
struct Error;
}

namespace ombrix {

class OmbrixError;

/// The push client's one logger. Every message carries its caller's source location; messages below
/// the process-wide level are dropped, the rest become one line
///   "[OmbrixSDK] <emoji> [<LEVEL>] <message> [<file>:<line>]"
/// which goes to the console (preceded by a local time stamp "yyyy-MM-dd HH:mm:ss.SSS"), to the
/// system log (subsystem "com.ombrix.sdk", category "OmbrixSDK") and to a callback, each when
/// enabled.
///
/// The console here is standard error: the app's standard output carries the device console's JSON
/// lines, and log lines must stay out of that stream. Each console line is written in one piece.
class OmbrixLogger {
public:
  enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, none = 5 };

  /// The six levels in value order.
  static constexpr std::array<LogLevel, 6> allLevels = {LogLevel::verbose, LogLevel::debug,
                                                        LogLevel::info,    LogLevel::warning,
                                                        LogLevel::error,   LogLevel::none};
  /// The level of `value`, or absent when no level has it.
  [[nodiscard]] static std::optional<LogLevel> levelFromValue(int value);
  /// "VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "NONE".
  static std::string_view name(LogLevel level);
  /// The level's emoji, with its variation selector where it has one; empty for `none`.
  static std::string_view emoji(LogLevel level);
  /// The system-log type entries of `level` are written with.
  static platform::LogType systemLogType(LogLevel level);

  /// Receives (level, message, "file:line") for every message that passes the level filter.
  using LogCallback =
      std::function<void(LogLevel level, const std::string& message, const std::string& location)>;

  static OmbrixLogger& shared();

  // Process-wide settings; each process starts with the defaults (info, console on, system log
  // off, no callback).
  static LogLevel logLevel();
  static void setLogLevel(LogLevel level);
  static bool isConsoleEnabled();
  static void setIsConsoleEnabled(bool enabled);
  static bool isSystemLogEnabled();
  static void setIsSystemLogEnabled(bool enabled);
  static LogCallback logCallback();

  // Level operations. Callers pass the location of the call itself (the default argument).
  static void verbose(std::string_view message,
                      SourceLocation location = SourceLocation::current());
  static void debug(std::string_view message, SourceLocation location = SourceLocation::current());
  static void info(std::string_view message, SourceLocation location = SourceLocation::current());
  static void warning(std::string_view message,
                      SourceLocation location = SourceLocation::current());
  static void error(std::string_view message, SourceLocation location = SourceLocation::current());
  /// Logs `message` + ": " + the error's description at `error`, or the description alone.
  static void error(const OmbrixError& error,
                    std::optional<std::string_view> message = std::nullopt,
                    SourceLocation location = SourceLocation::current());
  static void error(const platform::Error& error,
                    std::optional<std::string_view> message = std::nullopt,
                    SourceLocation location = SourceLocation::current());

  // Configuration.
  static void configureLogLevel(LogLevel level);
  static void setConsoleEnabled(bool enabled);
  static void setSystemLogEnabled(bool enabled);
  static void setLogCallback(LogCallback callback);
  static void enableDevelopmentMode();
  static void enableProductionMode();
  static void disableAllLogs();

  // Category helpers: a fixed prefix before the message.
  static void sdkInit(std::string_view message);
  static void config(std::string_view message);
  static void network(std::string_view message);
  static void device(std::string_view message);
  static void push(std::string_view message);
  static void storage(std::string_view message);

  // Performance timers: seconds on the absolute clock; the end logs the elapsed milliseconds.
  static double performanceStart(std::string_view operation);
  static void performanceEnd(std::string_view operation, double startTime);

  OmbrixLogger(const OmbrixLogger&) = delete;
  OmbrixLogger& operator=(const OmbrixLogger&) = delete;

private:
  OmbrixLogger();

  void log(LogLevel level, std::string_view message, const SourceLocation& location);
  const platform::SystemLog& osLog();

  std::once_flag osLogOnce_;
  std::unique_ptr<platform::SystemLog> osLog_;
  /// "yyyy-MM-dd HH:mm:ss.SSS" in the device's time zone; safe to use from several threads.
  const platform::DateFormatter dateFormatter_;
};

using LogLevel = OmbrixLogger::LogLevel;

} // namespace ombrix
