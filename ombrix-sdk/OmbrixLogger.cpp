/*
 * Implements the process-wide logger. The level and the two output switches are atomics and the
 * callback sits in a locked slot, so any thread may log or reconfigure. Each static level method
 * forwards to log() on the shared instance. log() drops messages below the level and builds one
 * line. It then writes that line to standard error, to a system log made on first use, and to the
 * callback, each only when enabled. The configuration, category and timing helpers only change
 * switches or add a prefix before logging through the same path.
 */
#include "ombrix-sdk/OmbrixLogger.h"

#include "ombrix-sdk/OmbrixError.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <unistd.h>

namespace ombrix {
namespace {

constexpr std::string_view kLogPrefix = "[OmbrixSDK]";
constexpr const char* kSubsystem = "com.ombrix.sdk";
constexpr const char* kCategory = "OmbrixSDK";

// Held as the level's int so log() can compare numbers: with warning (3) stored, verbose, debug
// and info (0–2) are dropped; with none (5) every level a caller can pass is dropped.
std::atomic<int> currentLevel{static_cast<int>(LogLevel::info)};
std::atomic<bool> consoleEnabled{true};
std::atomic<bool> systemLogEnabled{false};

/// The callback, swapped under a short lock and called outside it. Never destroyed, so threads
/// may still log while the process exits.
struct CallbackSlot {
  std::mutex mutex;
  // Pointer to const so a reader copies it under the lock and calls it after releasing the lock; a
  // swap leaves the old callback alive until each running call holding a copy returns. Null means
  // none.
  std::shared_ptr<const OmbrixLogger::LogCallback> callback;
};

CallbackSlot& callbackSlot() {
  static auto* slot = new CallbackSlot();
  return *slot;
}

std::shared_ptr<const OmbrixLogger::LogCallback> currentCallback() {
  auto& slot = callbackSlot();
  std::lock_guard lock(slot.mutex);
  return slot.callback;
}

/// The text after the last "/", trailing slashes ignored; a path without "/" whole.
std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // Trailing slashes go first but one character always stays: "src/x.cpp" gives "x.cpp", "a/b/"
  // gives "b", "x.cpp" comes back whole and a lone "/" stays "/" instead of becoming empty.
  if (slash == std::string_view::npos || path.size() == 1)
    return path;
  return path.substr(slash + 1);
}

/// Writes the whole of `text` to standard error with as few calls as the descriptor allows (one
/// for any line a pipe takes atomically), so concurrent lines do not interleave.
void writeConsoleLine(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A short write advances past the bytes taken and retries the rest; a signal interruption is
    // retried, and any other failure drops the remainder silently.
    const auto written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

double absoluteTime() {
  using namespace std::chrono;
  // Seconds since the system clock's epoch, so two readings give elapsed wall-clock time, which a
  // clock change can skew.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string formatMilliseconds(double milliseconds) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 2);
  // Two fixed decimals, e.g. 12.3456 gives "12.35"; only a value too long for 64 characters in
  // fixed form fails and shows as "nan".
  if (result.ec != std::errc())
    return "nan";
  return std::string(buffer, result.ptr);
}

} // namespace

std::optional<LogLevel> OmbrixLogger::levelFromValue(int value) {
  // Exactly the enum's values 0 to 5 map, e.g. 3 gives warning; -1 or 6 give nothing.
  if (value < 0 || value > 5)
    return std::nullopt;
  return static_cast<LogLevel>(value);
}

std::string_view OmbrixLogger::name(LogLevel level) {
  switch (level) {
  case LogLevel::verbose:
    return "VERBOSE";
  case LogLevel::debug:
    return "DEBUG";
  case LogLevel::info:
    return "INFO";
  case LogLevel::warning:
    return "WARNING";
  case LogLevel::error:
    return "ERROR";
  case LogLevel::none:
    return "NONE";
  }
  return "";
}

std::string_view OmbrixLogger::emoji(LogLevel level) {
  switch (level) {
  case LogLevel::verbose:
    return "\U0001F4AC";
  case LogLevel::debug:
    return "\U0001F50D";
  case LogLevel::info:
    return "\u2139\uFE0F";
  case LogLevel::warning:
    return "\u26A0\uFE0F";
  case LogLevel::error:
    return "\u274C";
  case LogLevel::none:
    return "";
  }
  return "";
}

platform::LogType OmbrixLogger::systemLogType(LogLevel level) {
  switch (level) {
  // Verbose and debug share the debug type; warning goes out as the default type and none as
  // fault.
  case LogLevel::verbose:
  case LogLevel::debug:
    return platform::LogType::debug;
  case LogLevel::info:
    return platform::LogType::info;
  case LogLevel::warning:
    return platform::LogType::defaultType;
  case LogLevel::error:
    return platform::LogType::error;
  case LogLevel::none:
    return platform::LogType::fault;
  }
  return platform::LogType::defaultType;
}

OmbrixLogger::OmbrixLogger() : dateFormatter_("yyyy-MM-dd HH:mm:ss.SSS") {}

OmbrixLogger& OmbrixLogger::shared() {
  // Never destroyed, so threads may still log while the process exits.
  static auto* instance = new OmbrixLogger();
  return *instance;
}

LogLevel OmbrixLogger::logLevel() {
  return static_cast<LogLevel>(currentLevel.load());
}
void OmbrixLogger::setLogLevel(LogLevel level) {
  currentLevel.store(static_cast<int>(level));
}
bool OmbrixLogger::isConsoleEnabled() {
  return consoleEnabled.load();
}
void OmbrixLogger::setIsConsoleEnabled(bool enabled) {
  consoleEnabled.store(enabled);
}
bool OmbrixLogger::isSystemLogEnabled() {
  return systemLogEnabled.load();
}
void OmbrixLogger::setIsSystemLogEnabled(bool enabled) {
  systemLogEnabled.store(enabled);
}

OmbrixLogger::LogCallback OmbrixLogger::logCallback() {
  auto callback = currentCallback();
  return callback ? *callback : LogCallback();
}

void OmbrixLogger::setLogCallback(LogCallback callback) {
  // An empty function is kept as null, so log() skips the callback with one pointer test.
  std::shared_ptr<const LogCallback> replacement;
  if (callback)
    replacement = std::make_shared<const LogCallback>(std::move(callback));
  auto& slot = callbackSlot();
  std::lock_guard lock(slot.mutex);
  // After the swap `replacement` holds the old callback and is destroyed after the lock guard, so
  // that callback's destructor never runs under the mutex.
  slot.callback.swap(replacement);
}

const platform::SystemLog& OmbrixLogger::osLog() {
  // Made on the first system-log write only; call_once keeps two concurrent first writers from
  // making two.
  std::call_once(osLogOnce_,
                 [this] { osLog_ = std::make_unique<platform::SystemLog>(kSubsystem, kCategory); });
  return *osLog_;
}

void OmbrixLogger::log(LogLevel level, std::string_view message, const SourceLocation& location) {
  // Equal levels pass: at info, info messages go out and debug ones are dropped.
  if (static_cast<int>(level) < currentLevel.load())
    return;

  const std::string timeStamp = dateFormatter_.string(platform::Date::now());
  std::string locationText(lastPathComponent(location.file_name()));
  locationText += ':';
  locationText += std::to_string(location.line());

  std::string line;
  line.reserve(kLogPrefix.size() + message.size() + locationText.size() + 32);
  line += kLogPrefix;
  line += ' ';
  line += emoji(level);
  line += " [";
  line += name(level);
  line += "] ";
  line += message;
  line += " [";
  line += locationText;
  line += ']';

  if (consoleEnabled.load())
    writeConsoleLine(timeStamp + " " + line + "\n");
  if (systemLogEnabled.load())
    osLog().log(systemLogType(level), line);
  if (auto callback = currentCallback())
    (*callback)(level, std::string(message), locationText);
}

void OmbrixLogger::verbose(std::string_view message, SourceLocation location) {
  shared().log(LogLevel::verbose, message, location);
}

void OmbrixLogger::debug(std::string_view message, SourceLocation location) {
  shared().log(LogLevel::debug, message, location);
}

void OmbrixLogger::info(std::string_view message, SourceLocation location) {
  shared().log(LogLevel::info, message, location);
}

void OmbrixLogger::warning(std::string_view message, SourceLocation location) {
  shared().log(LogLevel::warning, message, location);
}

void OmbrixLogger::error(std::string_view message, SourceLocation location) {
  shared().log(LogLevel::error, message, location);
}

namespace {

std::string withDescription(std::optional<std::string_view> message, std::string_view description) {
  if (!message)
    return std::string(description);
  // "upload" with description "timed out" gives "upload: timed out"; an absent message gives
  // "timed out", an empty one ": timed out".
  std::string text(*message);
  text += ": ";
  text += description;
  return text;
}

} // namespace

void OmbrixLogger::error(const OmbrixError& error, std::optional<std::string_view> message,
                         SourceLocation location) {
  shared().log(LogLevel::error, withDescription(message, error.errorDescription()), location);
}

void OmbrixLogger::error(const platform::Error& error, std::optional<std::string_view> message,
                         SourceLocation location) {
  shared().log(LogLevel::error, withDescription(message, error.localizedDescription), location);
}

void OmbrixLogger::configureLogLevel(LogLevel level) {
  setLogLevel(level);
  // The announcement passes the new level's filter, so after warning, error or none it is dropped.
  info("日志级别已设置为: " + std::string(name(level)), SourceLocation::current());
}

void OmbrixLogger::setConsoleEnabled(bool enabled) {
  setIsConsoleEnabled(enabled);
}

void OmbrixLogger::setSystemLogEnabled(bool enabled) {
  setIsSystemLogEnabled(enabled);
}

void OmbrixLogger::enableDevelopmentMode() {
  // The level changes first, so its announcement uses the previous console and system-log
  // switches; the closing message uses the new ones.
  configureLogLevel(LogLevel::verbose);
  setIsConsoleEnabled(true);
  setIsSystemLogEnabled(true);
  info("开发模式日志已启用", SourceLocation::current());
}

void OmbrixLogger::enableProductionMode() {
  configureLogLevel(LogLevel::warning);
  setIsConsoleEnabled(false);
  setIsSystemLogEnabled(true);
  info("生产模式日志已启用", SourceLocation::current());
}

void OmbrixLogger::disableAllLogs() {
  // The callback stays set, but at none no message reaches it.
  configureLogLevel(LogLevel::none);
  setIsConsoleEnabled(false);
  setIsSystemLogEnabled(false);
}

void OmbrixLogger::sdkInit(std::string_view message) {
  // Category helpers record their own location in this file, not the caller's; sdkInit and push
  // log at info, the rest at debug and so are dropped at the default level.
  info("\U0001F680 [SDK_INIT] " + std::string(message), SourceLocation::current());
}

void OmbrixLogger::config(std::string_view message) {
  debug("\u2699\uFE0F [CONFIG] " + std::string(message), SourceLocation::current());
}

void OmbrixLogger::network(std::string_view message) {
  debug("\U0001F310 [NETWORK] " + std::string(message), SourceLocation::current());
}

void OmbrixLogger::device(std::string_view message) {
  debug("\U0001F4F1 [DEVICE] " + std::string(message), SourceLocation::current());
}

void OmbrixLogger::push(std::string_view message) {
  info("\U0001F514 [PUSH] " + std::string(message), SourceLocation::current());
}

void OmbrixLogger::storage(std::string_view message) {
  debug("\U0001F4BE [STORAGE] " + std::string(message), SourceLocation::current());
}

double OmbrixLogger::performanceStart(std::string_view operation) {
  const double start = absoluteTime();
  verbose("\u23F1\uFE0F [PERFORMANCE] " + std::string(operation) + " 开始",
          SourceLocation::current());
  return start;
}

void OmbrixLogger::performanceEnd(std::string_view operation, double startTime) {
  const double now = absoluteTime();
  // Seconds to milliseconds: start 100.0 and now 100.0125 give 12.5, logged as "12.50ms"; at
  // levels above verbose the line is dropped.
  const double elapsed = (now - startTime) * 1000;
  verbose("\u23F1\uFE0F [PERFORMANCE] " + std::string(operation) +
              " 完成，耗时: " + formatMilliseconds(elapsed) + "ms",
          SourceLocation::current());
}

} // namespace ombrix
