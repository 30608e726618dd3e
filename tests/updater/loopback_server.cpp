/*
 * Runs a small HTTPS server for tests on a background thread. The constructor builds a TLS context
 * from credentials created once per process, binds a listening socket and starts the thread. That
 * thread takes one connection at a time, completes the handshake, reads and records the request
 * head, then hands a Connection to the responder, which writes the raw HTTP answer. A single mutex
 * and condition variable guard the recorded requests and the released flag, so the test thread can
 * wait for a request to arrive and can free a responder that is blocked.
 */
#include "tests/updater/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vantle::testing_support {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EC key generation failed");
  return key;
}

// The context carries both certificates because "hash" is computed from the subject's public key
// and "keyid" is copied from the issuer. The key must therefore be set on the certificate before
// its identifier extensions are added.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "certificate extension failed");
  // X509_add_ext stores a copy, so the extension made here is still ours to free. Position -1
  // appends it.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subject_key`, valid from a day ago to a day ahead. Without an issuer it
// signs itself.
Certificate new_certificate(EVP_PKEY* subject_key, const char* common_name, long serial,
                            X509* issuer, EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new());
  X509* cert = certificate.get();
  // The version field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86'400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86'400);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate names itself as issuer, so the subject name has to be filled in
  // first.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  // This copies the signer's subject key identifier. For the self-signed authority the signer is
  // this same certificate, so the line above must run first.
  add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    // The server is reached by its IP address, and TLS clients check an address against an IP
    // entry in this extension. It must match the host in LoopbackServer::url.
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // The signature covers all the fields above, so nothing may be changed after it. X509_sign
  // returns the signature's length, or 0 on failure.
  require(X509_sign(cert, issuer_key != nullptr ? issuer_key : subject_key, EVP_sha256()) > 0,
          "certificate signing failed");
  return certificate;
}

// The test authority and the server's key and certificate, made once.
struct Credentials {
  Key server_key;
  Certificate server_certificate;
  std::string ca_file;

  Credentials() = default;
  // Declaring the destructor suppresses the implicit move constructor, and the unique_ptr members
  // rule out copying. The defaulted move lets credentials() return a filled object by value.
  Credentials(Credentials&&) = default;
  ~Credentials() {
    if (!ca_file.empty()) std::remove(ca_file.c_str());
  }
};

std::string write_pem(X509* certificate) {
  // mkstemp replaces the six X characters in place, so `path` holds the real file name afterwards.
  std::string path = ::testing::TempDir() + "vantle-test-ca-XXXXXX";
  const int descriptor = mkstemp(path.data());
  require(descriptor >= 0, "cannot create the CA file");
  FILE* file = fdopen(descriptor, "w");
  require(file != nullptr && PEM_write_X509(file, certificate) == 1, "cannot write the CA file");
  // Closing flushes the PEM text and also closes the descriptor, so the file is complete before
  // its path is handed out.
  std::fclose(file);
  return path;
}

const Credentials& credentials() {
  // A function-local static is initialized once even when several threads arrive together. It
  // lives until the process exits, when its destructor deletes the authority's file.
  static const Credentials made = [] {
    Key ca_key = new_key();
    Certificate ca = new_certificate(ca_key.get(), "Vantle Test CA", 1, nullptr, nullptr);
    Credentials result;
    result.server_key = new_key();
    // The authority's key and certificate are needed just for this signature and the PEM file;
    // both are freed when the lambda returns. Serial 2 keeps this certificate distinct from the
    // authority's own serial 1.
    result.server_certificate =
        new_certificate(result.server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
    result.ca_file = write_pem(ca.get());
    return result;
  }();
  return made;
}

// Loopback requests never go through a proxy of the environment, and a client that hangs up
// mid-body does not end the test process.
void prepare_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
  });
}

ssl_ctx_st* server_context() {
  // The context takes its own references to the key and certificate, so the shared credentials
  // stay owned by the static. The caller must free the returned context.
  const Credentials& made = credentials();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  require(context != nullptr, "SSL_CTX_new failed");
  require(SSL_CTX_use_certificate(context, made.server_certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context, made.server_key.get()) == 1,
          "server credentials rejected");
  return context;
}

std::string read_head(SSL* ssl) {
  std::string head;
  char buffer[4096];
  // Searches the whole text after each read, because the blank line can be split between two
  // reads, such as "\r\n" at the end of one and "\r\n" at the start of the next. At 65,536 bytes
  // or more the loop stops and returns what it has, even without a blank line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65'536) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    // A closed or failed connection gives an empty string, which answer() takes as no request.
    if (got <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Whatever";
  }
}

}  // namespace

const std::string& test_ca_file() { return credentials().ca_file; }

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // The cap keeps the length within the int that SSL_write takes. Empty input never reaches
    // SSL_write and counts as sent.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 65'536));
    const int sent = SSL_write(ssl_, bytes.data(), chunk);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void Connection::hold() {
  std::unique_lock<std::mutex> lock(server_.mutex_);
  // The same condition variable also announces new requests, so the predicate filters those
  // wake-ups. Nothing sets the flag back to false, so after a release later holds return at once.
  server_.changed_.wait(lock, [this] { return server_.released_; });
}

LoopbackServer::LoopbackServer(Responder responder) : responder_(std::move(responder)) {
  prepare_process();
  context_ = server_context();
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  require(listener_ >= 0, "socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below for url().
  address.sin_port = 0;
  require(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
          "bind failed");
  require(listen(listener_, 16) == 0, "listen failed");
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last because serve() uses the context and the listener. The socket is
  // already listening, so clients can connect as soon as the constructor returns.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters. Releasing frees a responder stuck in hold(), shutting the listener down
  // makes accept fail, and then the join can finish. The listener and context are released after
  // that, when the thread no longer uses them.
  release();
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
  SSL_CTX_free(context_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_for_requests(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60),
                           [&] { return requests_.size() >= count; });
}

void LoopbackServer::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void LoopbackServer::serve() {
  for (;;) {
    const int socket = accept(listener_, nullptr, nullptr);
    if (socket < 0) return;  // the listener was shut down
    // Counted before the handshake, so a client that rejects the certificate still shows up here
    // but not among the requests.
    ++connections_;
    answer(socket);
    close(socket);
  }
}

void LoopbackServer::answer(int socket) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, socket);
  // A failed handshake or an empty head skips the responder and records nothing.
  if (SSL_accept(ssl) == 1) {
    std::string head = read_head(ssl);
    if (!head.empty()) {
      {
        // The request is recorded before the responder runs, so a test can see it arrive while the
        // answer is held back. The lock ends with this block because hold() and release() take the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(head));
        changed_.notify_all();
      }
      Connection connection(ssl, *this);
      responder_(connection);
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
}

// ---- Canned responses ----------------------------------------------------------------------

Responder respond(int status, std::string body, std::string extra_headers) {
  // Captures copies, so one responder can answer several connections. Each line in `extra_headers`
  // must bring its own "\r\n", since the blank line ending the head follows directly.
  return [=](Connection& connection) {
    connection.write("HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n" + extra_headers + "\r\n");
    connection.write(body);
  };
}

Responder respond_chunked(std::string body) {
  return [body = std::move(body)](Connection& connection) {
    if (!connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n")) {
      return;
    }
    constexpr std::size_t kChunk = 65'536;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      const std::string_view part = std::string_view(body).substr(at, kChunk);
      char size[32];
      // Chunk sizes are hexadecimal. A body of 100,000 bytes goes out as 65,536 ("10000") and
      // 34,464 ("86a0"), and the zero chunk after the loop ends it. An empty body sends just that
      // zero chunk.
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      if (!connection.write(size) || !connection.write(part) || !connection.write("\r\n")) return;
    }
    connection.write("0\r\n\r\n");
  };
}

Responder respond_until_close(std::string body) {
  return [body = std::move(body)](Connection& connection) {
    if (connection.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) connection.write(body);
  };
}

Responder respond_declared_length(std::size_t length) {
  return [length](Connection& connection) {
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                     "\r\nConnection: close\r\n\r\n");
    // Holding keeps the connection open, so the client sees a stalled body rather than an early
    // close.
    connection.hold();
  };
}

Responder never_answer() {
  return [](Connection& connection) { connection.hold(); };
}

}  // namespace vantle::testing_support
