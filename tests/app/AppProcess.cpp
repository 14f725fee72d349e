#include "tests/app/AppProcess.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace velnor::testing {

AppProcess::AppProcess(const std::vector<std::string>& arguments, const Environment& environment) {
  // Everything the child needs is made before the fork: between fork and exec only
  // async-signal-safe calls are sound, and the test may have other threads.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (!environment.contains(std::string(text.substr(0, text.find('=')))))
      variables.emplace_back(text);
  }
  for (const auto& [name, value] : environment)
    variables.push_back(std::string(name).append("=").append(value));
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (auto& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::array<int, 2> in{};
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (::pipe(in.data()) != 0 || ::pipe(out.data()) != 0 || ::pipe(err.data()) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      ::close(fd);
    // Nothing else of the test's goes with the app: a listening socket of a fake server that the
    // app held on to would keep taking connections after the test closed it.
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);
}

AppProcess::~AppProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {input_, output_, error_})
    if (fd >= 0)
      ::close(fd);
}

bool AppProcess::send(const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    auto written = ::write(input_, data.data() + sent, data.size() - sent);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false; // the app is gone
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

std::string AppProcess::remainingOutput(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readMore(left))
      break;
  }
  return std::exchange(buffer_, {});
}

void AppProcess::closeInput() {
  if (input_ >= 0)
    ::close(input_);
  input_ = -1;
}

void AppProcess::signal(int number) {
  // Once the process has been waited for its number may be another's (and -1 is everyone's).
  if (pid_ > 0)
    ::kill(pid_, number);
}

bool AppProcess::readMore(std::chrono::milliseconds timeout) {
  // poll passes over a negative descriptor: output left unread stays in the pipe, and standard
  // error is no longer watched once it has ended.
  std::array<pollfd, 2> fds{{{outputPaused_ ? -1 : output_, POLLIN, 0}, {error_, POLLIN, 0}}};
  if (fds[0].fd < 0 && fds[1].fd < 0)
    return false;
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0)
    return false;
  std::array<char, 4096> chunk{};
  bool progressed = false;
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    auto n = ::read(error_, chunk.data(), chunk.size());
    if (n > 0) {
      errorText_.append(chunk.data(), static_cast<std::size_t>(n));
    } else {
      ::close(error_);
      error_ = -1;
    }
    progressed = true;
  }
  if (fds[0].revents & (POLLIN | POLLHUP)) {
    auto n = ::read(output_, chunk.data(), chunk.size());
    if (n <= 0)
      return false; // the end of the output
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    progressed = true;
  }
  return progressed;
}

std::optional<boost::json::object> AppProcess::nextObject(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto newline = buffer_.find('\n');
    while (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      boost::system::error_code error;
      auto value = boost::json::parse(line, error);
      if (!error && value.is_object())
        return value.as_object();
      newline = buffer_.find('\n');
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readMore(left))
      return std::nullopt;
  }
}

std::optional<boost::json::object> AppProcess::answerTo(std::int64_t id,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    auto object = nextObject(left);
    if (!object)
      return std::nullopt;
    if (const auto* given = object->if_contains("id");
        given && given->is_int64() && given->as_int64() == id)
      return object;
  }
}

int AppProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    auto result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      pid_ = -1;
      readMore(std::chrono::milliseconds(0));
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    readMore(std::chrono::milliseconds(20));
  }
  return -1;
}

bool AppProcess::awaitStandardError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (standardError().find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (error_ < 0 || left.count() <= 0)
      return false;
    readMore(left);
  }
  return true;
}

const std::string& AppProcess::standardError() {
  // Standard error on its own: the output may have ended before it, and what the app said last
  // (after a long log) must not be left behind.
  while (error_ >= 0) {
    pollfd fd{error_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0)
      break;
    std::array<char, 4096> chunk{};
    auto n = ::read(error_, chunk.data(), chunk.size());
    if (n > 0) {
      errorText_.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(error_);
      error_ = -1;
    }
  }
  return errorText_;
}

} // namespace velnor::testing
