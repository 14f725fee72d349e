/*
 * Builds one io_context on first call, run by a detached thread that the work guard keeps from
 * returning while it has nothing to do; the context is never deleted.
 */
#include "network/NetworkThread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace platform::detail {

boost::asio::io_context& networkContext() {
  struct Service {
    Service() : context(1), guard(boost::asio::make_work_guard(context)) {
      std::thread([this] { context.run(); }).detach();
    }
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  };
  static auto* service = new Service();
  return service->context;
}

} // namespace platform::detail
