// A loopback HTTP load client: every request on its own connection, read to the server's end.
//
//   velnor_web_load PORT PATH CONNECTIONS SECONDS [THREADS]
//
// keeps CONNECTIONS requests in flight for SECONDS and prints one line:
//   requests=<n> failures=<n> seconds=<s> rps=<r> bytes=<n> mbps=<MiB/s>
// A request counts when the reply starts with "HTTP/1.1 200" and carries its whole
// Content-Length.

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Shared by every client and worker thread: the counters are added to from handlers on any thread,
// and `stopping`, set once by the deadline, makes each client's next run() return instead of
// connecting.
struct Totals {
  std::atomic<long long> requests{0};
  std::atomic<long long> failures{0};
  std::atomic<long long> bytes{0};
  std::atomic<bool> stopping{false};
};

/// One client: connect, send, read to the end, check, again until told to stop.
class Client : public std::enable_shared_from_this<Client> {
public:
  Client(asio::io_context& context, tcp::endpoint endpoint, const std::string& request,
         Totals& totals)
      : socket_(context), endpoint_(endpoint), request_(request), totals_(totals),
        buffer_(256 * 1024) {}

  // Each finished request calls this again, so a client loops until it sees stopping; a request
  // already in flight at the deadline still completes and is counted.
  void run() {
    if (totals_.stopping)
      return;
    received_ = 0;
    head_.clear();
    // A fresh socket on the same executor replaces the one finish() closed, so each request gets
    // its own connection.
    socket_ = tcp::socket(socket_.get_executor());
    // Each handler captures the shared pointer, which keeps the client alive while an operation is
    // pending.
    socket_.async_connect(endpoint_, [self = shared_from_this()](boost::system::error_code error) {
      if (error)
        return self->finish(false);
      asio::async_write(self->socket_, asio::buffer(self->request_),
                        [self](boost::system::error_code error, std::size_t) {
                          if (error)
                            return self->finish(false);
                          self->read();
                        });
    });
  }

private:
  void read() {
    socket_.async_read_some(
        asio::buffer(buffer_),
        [self = shared_from_this()](boost::system::error_code error, std::size_t length) {
          // Only the first 4096 bytes are kept for isComplete(); the rest is only counted. Bytes
          // from a read that also reports an error are still added.
          if (self->head_.size() < 4096)
            self->head_.append(self->buffer_.data(), std::min(length, 4096 - self->head_.size()));
          self->received_ += static_cast<long long>(length);
          // End of stream is the normal end because the request asks for Connection: close; any
          // other error fails the request.
          if (error == asio::error::eof)
            return self->finish(self->isComplete());
          if (error)
            return self->finish(false);
          self->read();
        });
  }

  // With the blank line at offset 100 and Content-Length 500, received must be 100 + 4 + 500 =
  // 604. A header not wholly within the first 4096 bytes, or one without the field, fails.
  bool isComplete() const {
    if (!head_.starts_with("HTTP/1.1 200"))
      return false;
    auto end = head_.find("\r\n\r\n");
    auto field = head_.find("Content-Length: ");
    if (end == std::string::npos || field == std::string::npos)
      return false;
    // atoll reads the digits after the 16-character field name and stops at the CR that follows
    // them.
    long long length = std::atoll(head_.c_str() + field + 16);
    return received_ == static_cast<long long>(end + 4) + length;
  }

  // Runs once per request, success or failure; a failed request is counted and then retried at
  // once by the run() call that follows.
  void finish(bool ok) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (ok) {
      ++totals_.requests;
      totals_.bytes += received_;
    } else {
      ++totals_.failures;
    }
    run();
  }

  tcp::socket socket_;
  tcp::endpoint endpoint_;
  // A reference to main's request text, which outlives every client because main returns only
  // after context.run() does.
  const std::string& request_;
  Totals& totals_;
  std::vector<char> buffer_;
  std::string head_;
  long long received_ = 0;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: velnor_web_load PORT PATH CONNECTIONS SECONDS [THREADS]\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const int connections = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  // Defaults to two threads: the main thread plus THREADS - 1 workers all run the same context.
  const int threads = argc > 5 ? std::atoi(argv[5]) : 2;

  asio::io_context context;
  Totals totals;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < connections; ++i)
    clients.push_back(std::make_shared<Client>(context, endpoint, request, totals));

  const auto start = std::chrono::steady_clock::now();
  for (auto& client : clients)
    client->run();
  asio::steady_timer deadline(context,
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds)));
  // The timer cancels nothing; it only sets stopping, so the context runs out of work once every
  // client has finished its current request.
  deadline.async_wait([&](boost::system::error_code) { totals.stopping = true; });
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i)
    workers.emplace_back([&] { context.run(); });
  // Returns when no work is left, after the deadline has fired and every client has stopped.
  context.run();
  for (auto& worker : workers)
    worker.join();
  // Elapsed time includes the tail after the deadline while the last requests finish.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("requests=%lld failures=%lld seconds=%.3f rps=%.1f bytes=%lld mbps=%.1f\n",
              totals.requests.load(), totals.failures.load(), elapsed,
              static_cast<double>(totals.requests) / elapsed, totals.bytes.load(),
              static_cast<double>(totals.bytes) / elapsed / (1024.0 * 1024.0));
  // Any failed request makes the exit status 1.
  return totals.failures > 0 ? 1 : 0;
}
