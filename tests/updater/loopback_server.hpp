// A TLS server on 127.0.0.1 that stands in for the catalog service, with a certificate
// authority made when the tests start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace vantle::testing_support {

// The PEM file of the test certificate authority that signed the server's certificate.
const std::string& test_ca_file();

class LoopbackServer;

// One accepted connection whose request head has been read.
class Connection {
 public:
  Connection(ssl_st* ssl, LoopbackServer& server) : ssl_(ssl), server_(server) {}

  // Sends bytes; false once the client has gone away.
  bool write(std::string_view bytes);
  // Blocks until the server is stopped or released.
  void hold();

 private:
  ssl_st* ssl_;
  LoopbackServer& server_;
};

// What the server answers on a connection.
using Responder = std::function<void(Connection&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Responder responder);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "https://127.0.0.1:{port}{path}".
  std::string url(std::string_view path = "/api.json") const;
  // Request heads read so far, in order.
  std::vector<std::string> requests() const;
  std::size_t request_count() const { return requests().size(); }
  // Connections accepted, whether or not a request followed.
  std::size_t connection_count() const { return connections_.load(); }

  // Waits until `count` requests have arrived; false when they have not after a minute.
  bool wait_for_requests(std::size_t count) const;
  // Ends every `Connection::hold`.
  void release();

 private:
  friend class Connection;
  void serve();
  void answer(int socket);

  Responder responder_;
  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  bool released_ = false;
};

// ---- Canned responses ----------------------------------------------------------------------

// A response with a Content-Length header and the body.
Responder respond(int status, std::string body, std::string extra_headers = {});
// A 200 response whose body is sent in chunks, without a length.
Responder respond_chunked(std::string body);
// A 200 response that ends its body by closing the connection, without a length or chunks.
Responder respond_until_close(std::string body);
// A 200 response declaring `length` bytes that sends none of them.
Responder respond_declared_length(std::size_t length);
// Reads the request and never answers it.
Responder never_answer();

}  // namespace vantle::testing_support
