#include "platform/log/SystemLog.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

/// The ident under which every entry of the process goes to syslog.
constexpr const char* kIdent = "com.ombrix.sdk";

std::mutex sinkMutex;
std::shared_ptr<const SystemLog::Sink> currentSink;

void writeToSyslog(int priority, std::string_view text) {
  static std::once_flag opened;
  // openlog keeps the ident pointer; the literal lives for the whole process.
  std::call_once(opened, [] { ::openlog(kIdent, LOG_PID, LOG_USER); });
  ::syslog(LOG_USER | priority, "%.*s", static_cast<int>(text.size()), text.data());
}

} // namespace

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

int SystemLog::priority(LogType type) {
  switch (type) {
  case LogType::debug:
    return LOG_DEBUG;
  case LogType::info:
    return LOG_INFO;
  case LogType::defaultType:
    return LOG_NOTICE;
  case LogType::error:
    return LOG_ERR;
  case LogType::fault:
    return LOG_CRIT;
  }
  return LOG_NOTICE;
}

void SystemLog::log(LogType type, std::string_view message) const {
  // All entries share the process's ident; a subsystem other than that one is named in the entry
  // so that it stays distinguishable.
  std::string text;
  text.reserve(subsystem_.size() + category_.size() + message.size() + 6);
  if (!subsystem_.empty() && subsystem_ != kIdent)
    text.append("[").append(subsystem_).append("] ");
  text.append("[").append(category_).append("] ").append(message);
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = currentSink;
  }
  if (sink)
    (*sink)(priority(type), kIdent, text);
  else
    writeToSyslog(priority(type), text);
}

void SystemLog::setSinkForTesting(Sink sink) {
  std::lock_guard lock(sinkMutex);
  currentSink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void plainLog(std::string_view message) {
  // Readers of standard output and error keep the lines that parse as JSON objects; no line of a
  // log message may look like one, so a line that would start with "{" starts with a blank.
  std::string text;
  text.reserve(message.size() + 2);
  bool lineStart = true;
  for (const char c : message) {
    if (lineStart && c == '{')
      text.push_back(' ');
    text.push_back(c);
    lineStart = c == '\n';
  }
  if (text.empty() || text.back() != '\n')
    text.push_back('\n');
  // One write for the whole message, so lines of concurrent callers do not interleave.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    written += static_cast<std::size_t>(count);
  }
}

} // namespace platform
