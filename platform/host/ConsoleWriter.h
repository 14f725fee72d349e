#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

/// Writes one JSON object per line to the console's output, whole lines only, from any thread.
class ConsoleWriter {
public:
  using Sink = std::function<void(const std::string&)>;

  /// Standard output by default.
  static ConsoleWriter& shared();

  void write(const boost::json::value& message);
  /// Replaces where lines go (tests); an empty sink restores standard output.
  void setSink(Sink sink);
  void flush();
  /// Flushes, and drops every later line: the process is about to exit.
  void close();

private:
  std::mutex mutex_;
  Sink sink_;
  bool closed_ = false;
};

} // namespace platform
