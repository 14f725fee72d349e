#include "platform/url/URLSession.h"

#include "platform/dispatch/WorkInFlight.h"
#include "platform/url/detail/SessionCore.h"

#include <memory>

namespace platform {

namespace detail {

SessionCore::SessionCore(URLSessionConfiguration configuration)
    : configuration(configuration),
      queue("platform.url.session", QualityOfService::userInteractive) {}

} // namespace detail

URLSession::URLSession(URLSessionConfiguration configuration)
    : core_(std::make_shared<detail::SessionCore>(configuration)) {}

URLSession::~URLSession() = default;

const URLSessionConfiguration& URLSession::configuration() const {
  return core_->configuration;
}

DispatchQueue& URLSession::delegateQueue() const {
  return core_->queue;
}

std::shared_ptr<URLSessionDataTask>
URLSession::dataTask(URLRequest request, URLSessionDataTask::Completion completion) {
  // The task is work in flight until its completion has returned, so that an orderly end
  // waiting for it also waits for what the completion queued elsewhere; a task dropped without
  // completing ends it as its completion goes.
  auto inFlight = std::make_shared<WorkInFlight::Token>(WorkInFlight::begin());
  return std::make_shared<URLSessionDataTask>(
      core_, std::move(request),
      [completion = std::move(completion), inFlight = std::move(inFlight)](
          std::optional<Data> data, std::optional<HTTPURLResponse> response,
          std::optional<Error> error) {
        if (completion)
          completion(std::move(data), std::move(response), std::move(error));
        inFlight->end();
      });
}

} // namespace platform
