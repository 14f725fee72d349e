#include "platform/url/URLSession.h"

#include "platform/url/detail/SessionCore.h"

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
  return std::make_shared<URLSessionDataTask>(core_, std::move(request), std::move(completion));
}

} // namespace platform
