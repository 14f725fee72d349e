#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

namespace platform::detail {

/// An I/O context of the dispatch stand-in: the worker pool's, or a queue thread's. Every one is
/// kept for the life of the process, so that an I/O object that outlives its queue still has
/// one, and is shut down at the app's end once no thread runs it any more.
class IoContext : public boost::asio::io_context {
public:
  /// A new context, kept until the process ends.
  static std::shared_ptr<IoContext> make(int concurrencyHint);

  /// Shuts every context's services down: handlers that will never run are destroyed and the
  /// resolver's thread is joined. Only once no thread runs any of them.
  static void shutDownAll();

  explicit IoContext(int concurrencyHint) : boost::asio::io_context(concurrencyHint) {}

private:
  void shutDownServices() { shutdown(); }
};

} // namespace platform::detail
