#pragma once

#include <boost/asio/io_context.hpp>

namespace platform::detail {

/// The I/O context of the network stand-in, served by one thread of its own: it waits for sockets
/// to become ready and hands the news to the queue that owns each socket. Created on first use
/// and never destroyed, like the dispatch worker pool.
boost::asio::io_context& networkContext();

} // namespace platform::detail
