#include "tests/app/AppConsole.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace velnor::testing {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

/// How long a wait may take before it counts as a hang; never a measure of speed.
constexpr auto kHangGuard = 120s;

} // namespace

AppConsole::AppConsole(const std::vector<std::string>& arguments)
    : app_(arguments), reader_([this] { read(); }) {}

AppConsole::~AppConsole() {
  // Once `finish()` has reaped the app there is no process to signal (and no id to signal).
  if (reader_.joinable()) {
    app_.signal(SIGKILL);
    reader_.join();
    // The app's log lines, when asked for, to see why a test that gave up waited in vain.
    if (std::getenv("VELNOR_DEBUG_STDERR") != nullptr)
      std::cerr << app_.standardError();
  }
}

void AppConsole::read() {
  while (true) {
    const auto started = std::chrono::steady_clock::now();
    auto object = app_.nextObject(1s);
    if (!object) {
      // A quick empty answer is the end of the app's output; a slow one only a quiet app.
      if (std::chrono::steady_clock::now() - started < 500ms)
        break;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(*object));
    }
    arrived_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  arrived_.notify_all();
}

std::int64_t AppConsole::send(json::object request) {
  const auto id = nextId_++;
  request["id"] = id;
  app_.send(json::serialize(request));
  return id;
}

json::object AppConsole::call(const std::string& function, json::array arguments) {
  return line(awaitAnswer(send({{"call", function}, {"args", std::move(arguments)}})));
}

json::object AppConsole::os(const std::string& command, json::object fields) {
  fields["os"] = command;
  return line(awaitAnswer(send(std::move(fields))));
}

std::size_t AppConsole::await(const Predicate& predicate, std::size_t from,
                              const std::string& what) {
  std::unique_lock lock(mutex_);
  std::size_t index = from;
  const bool found = arrived_.wait_for(lock, kHangGuard, [&] {
    for (; index < lines_.size(); ++index)
      if (predicate(lines_[index]))
        return true;
    return ended_;
  });
  if (!found || index >= lines_.size()) {
    std::string seen;
    for (const auto& line : lines_)
      seen += "\n  " + json::serialize(line);
    throw std::runtime_error("the app never wrote " + what + (ended_ ? " (its output ended)" : "") +
                             "; it wrote:" + seen);
  }
  return index;
}

std::size_t AppConsole::awaitAnswer(std::int64_t id) {
  return await(
      [id](const json::object& line) {
        const auto* given = line.if_contains("id");
        return given && given->is_int64() && given->as_int64() == id;
      },
      0, "the answer to request " + std::to_string(id));
}

std::size_t AppConsole::awaitEvent(const std::string& name, std::size_t from) {
  return await([&name](const json::object& line) { return isEvent(line, name); }, from,
               "the event " + name);
}

bool AppConsole::isEvent(const json::object& line, const std::string& name) {
  const auto* event = line.if_contains("event");
  return event && event->is_string() && event->as_string() == name;
}

std::size_t AppConsole::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

json::object AppConsole::line(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return lines_.at(index);
}

std::vector<json::object> AppConsole::events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<json::object> found;
  for (const auto& line : lines_)
    if (isEvent(line, name))
      found.push_back(line);
  return found;
}

const std::string& AppConsole::standardError() {
  if (reader_.joinable())
    throw std::logic_error("standard error is read only once the app has finished");
  return app_.standardError();
}

int AppConsole::finish() {
  app_.closeInput();
  return awaitExit();
}

void AppConsole::signal(int number) {
  app_.signal(number);
}

int AppConsole::awaitExit() {
  // The reader ends with the app's output; an app that keeps it open past the hang guard is
  // killed, so that the test fails instead of waiting for it forever.
  bool ended = false;
  {
    std::unique_lock lock(mutex_);
    ended = arrived_.wait_for(lock, kHangGuard, [this] { return ended_; });
  }
  if (!ended)
    app_.signal(SIGKILL);
  reader_.join();
  const int status = app_.wait(kHangGuard);
  return ended ? status : -1;
}

} // namespace velnor::testing
