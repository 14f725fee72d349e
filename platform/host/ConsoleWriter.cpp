/*
 * Serializes each JSON value into one newline-ended line and emits it whole under a single mutex,
 * either to a test sink or to standard output. Once close runs, every later line is dropped.
 */
#include "platform/host/ConsoleWriter.h"

#include <boost/json/serialize.hpp>
#include <cstdio>

namespace platform {

ConsoleWriter& ConsoleWriter::shared() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* writer = new ConsoleWriter();
  return *writer;
}

void ConsoleWriter::write(const boost::json::value& message) {
  auto line = boost::json::serialize(message);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  if (closed_)
    return;
  if (sink_) {
    sink_(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ConsoleWriter::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ConsoleWriter::flush() {
  std::lock_guard lock(mutex_);
  std::fflush(stdout);
}

void ConsoleWriter::close() {
  std::lock_guard lock(mutex_);
  std::fflush(stdout);
  closed_ = true;
}

} // namespace platform
