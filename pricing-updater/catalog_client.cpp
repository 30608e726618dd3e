/*
 * Downloads a JSON catalog over HTTPS with libcurl and parses it, turning failures into an
 * `Error`. `fetch_catalog` sets up one handle, and while `curl_easy_perform` runs, libcurl calls
 * `on_header` and `on_body`, which share a `Transfer` with it. Either callback can end the
 * transfer early by returning 0, so the outcome is read from the status and the `Transfer` before
 * libcurl's own result code. A complete body goes to `parse_catalog`, which checks the nesting
 * depth before it hands the text to the JSON parser.
 */
#include "pricing-updater/catalog_client.hpp"

#include "core/base/record_json.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vantle::catalog_client {
namespace {

// libcurl's process-wide set-up, done once before the first handle.
CURLcode initialise_curl() {
  // `call_once` makes concurrent first callers wait until `result` is written. A failed set-up is
  // kept as well: later calls return the same code without trying again.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct HandleCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleCloser>;

// What one transfer has read so far.
struct Transfer {
  // Borrowed from the `Handle` in `fetch_catalog`; `on_header` needs it to ask for the response
  // code.
  CURL* handle = nullptr;
  std::string body;
  // Empty when the block declared no usable length; then only the count in `on_body` limits the
  // size.
  std::optional<std::uint64_t> content_length;  // of the current header block
  // Tells a stop caused by the size limit from other failed transfers, since libcurl reports both
  // callbacks' refusals only as a generic error.
  bool too_large = false;
};

// `lower` must already be in lower case, as only `text` is folded. Folding covers ASCII letters
// alone and doesn't depend on the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Returns a view into the same characters. Header lines arrive with their line ending, so the
// blank line that closes a header block trims to nothing.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a "Content-Length" header line, saturating; none for other lines.
std::optional<std::uint64_t> content_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size() || !equals_ignoring_case(line.substr(0, kName.size()), kName)) {
    return std::nullopt;
  }
  const std::string_view digits = trim(line.substr(kName.size()));
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    // One character that is not a digit rejects the whole value, so "12, 12" or "-1" counts as no
    // declared length.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is tested before multiplying, so the product can't wrap. With 1844674407370955161
    // read so far, a next digit 5 gives exactly UINT64_MAX, while 6 exceeds the bound
    // 1844674407370955160 and saturates. Once saturated, the value stays there for further digits.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

bool success_status(long status) { return status >= 200 && status <= 299; }

// Stops the transfer at the end of the response headers when the body is not wanted: the status
// is not a success (it is reported on its own) or the declared length is over the limit.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A status line starts a new header block, so a length declared by an earlier interim response
  // must not carry over to this one.
  if (line.starts_with("HTTP/")) {
    transfer.content_length.reset();
    return bytes;
  }
  if (auto length = content_length(line)) {
    transfer.content_length = length;
    return bytes;
  }
  // The decision waits for the blank line that ends the block, when the status and any declared
  // length are both known.
  if (!trim(line).empty()) return bytes;

  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return bytes;  // an interim response; the real one follows
  // A count other than `bytes` makes libcurl abort the transfer. The blank line is never zero
  // bytes long, so 0 always differs here.
  if (!success_status(status)) return 0;
  if (transfer.content_length && *transfer.content_length > kMaxCatalogBytes) {
    transfer.too_large = true;
    return 0;
  }
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past the limit, so the subtraction can't wrap, whereas adding `bytes` to
  // the size first could. With 10 bytes of room left, a chunk of 10 is kept and one of 11 stops
  // the transfer. This also covers responses with no declared length.
  if (bytes > kMaxCatalogBytes - transfer.body.size()) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

Error download_error(CURLcode code) {
  return Error::message(curl_easy_strerror(code)).context(std::string(kDownloadFailed));
}

// `curl_easy_setopt` is variadic and converts nothing, so `Value` must be exactly the type the
// option expects; hence the `1L` literals and the casts to `long` in `configure`.
template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// Applies the limits of the catalog request. Proxies are left to libcurl's default, which reads
// the standard environment variables.
CURLcode configure(CURL* handle, const CatalogRequest& request, Transfer& transfer) {
  // May be local because libcurl copies string options. `transfer` is passed by address instead
  // and has to outlive the transfer.
  const std::string user_agent(kUserAgent);
  // The chain stops at the first option that is refused, so no request is sent with only part of
  // these settings. An empty `ca_file` leaves libcurl's default certificates in place, and
  // suppressing CONNECT headers keeps a proxy's reply out of `on_header`.
  const bool configured =
      set(handle, CURLOPT_URL, request.url.c_str()) &&
      set(handle, CURLOPT_PROTOCOLS_STR, "https") &&
      set(handle, CURLOPT_HTTPGET, 1L) &&
      set(handle, CURLOPT_FOLLOWLOCATION, 0L) &&
      set(handle, CURLOPT_USERAGENT, user_agent.c_str()) &&
      set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) &&
      set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())) &&
      set(handle, CURLOPT_NOSIGNAL, 1L) &&
      set(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
      set(handle, CURLOPT_SSL_VERIFYPEER, 1L) &&
      set(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
      (request.ca_file.empty() || set(handle, CURLOPT_CAINFO, request.ca_file.c_str())) &&
      set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      set(handle, CURLOPT_HEADERFUNCTION, on_header) &&
      set(handle, CURLOPT_HEADERDATA, &transfer) &&
      set(handle, CURLOPT_WRITEFUNCTION, on_body) &&
      set(handle, CURLOPT_WRITEDATA, &transfer);
  return configured ? CURLE_OK : CURLE_FAILED_INIT;
}

// Statuses outside 400 to 599 get the neutral wording. Redirects are not followed, so a 302 ends
// here as "Catalog request returned 302 Found".
Error status_error(long status) {
  if (status >= 400 && status <= 599) {
    return Error::message("Catalog request failed with status " + status_text(status));
  }
  return Error::message("Catalog request returned " + status_text(status));
}

// The parser's message without the "[json.exception...] " tag and without the bytes of the
// document it quotes ("...; last read: '<bytes>'", "number overflow parsing '<bytes>'").
std::string parser_message(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (std::size_t end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  // Both markers are tried, and the text is cut at the first occurrence of each, so "invalid
  // literal; last read: 'x'" becomes "invalid literal".
  for (std::string_view quoting : {"; last read: ", " parsing '"}) {
    if (std::size_t quoted = what.find(quoting); quoted != std::string_view::npos) {
      what = what.substr(0, quoted);
    }
  }
  return std::string(what);
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text, strings skipped.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string and
      // brackets after it still count as text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[],[]]" passes because closing brackets lower the depth again, while
      // "[[[" is refused at its third bracket.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Bracket kinds are not matched, and a surplus closing one is ignored rather than wrapping
      // the unsigned depth; malformed text is left for the parser to reject.
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Json> fetch_catalog(const CatalogRequest& request) {
  if (CURLcode initialised = initialise_curl(); initialised != CURLE_OK) {
    return download_error(initialised);
  }
  Handle handle(curl_easy_init());
  if (!handle) return download_error(CURLE_FAILED_INIT);
  Transfer transfer;
  transfer.handle = handle.get();
  if (CURLcode configured = configure(handle.get(), request, transfer); configured != CURLE_OK) {
    return download_error(configured);
  }

  const CURLcode performed = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Checked before `performed`, because `on_header` aborts unsuccessful responses and libcurl
  // would then report only a write error. The status stays 0 when no response arrived, and that
  // case falls through to the transfer error.
  if (status != 0 && !success_status(status)) return status_error(status);
  // Also has to precede `performed`, for the same reason: going over the limit aborts the
  // transfer.
  if (transfer.too_large) return Error::message(std::string(kTooLarge));
  if (performed != CURLE_OK) return download_error(performed);
  return parse_catalog(transfer.body);
}

Result<Json> parse_catalog(std::string_view body) {
  // The document is read by code that recurses on its depth; a catalog has only a few levels.
  if (nests_deeper_than(body, record_json::kMaxDepth)) {
    return Error::json("nesting deeper than " + std::to_string(record_json::kMaxDepth) + " levels")
        .context(std::string(kNotJson));
  }
  try {
    // Throws for malformed text, including an empty body, and for numbers out of range; the
    // handler turns these into an `Error`.
    return Json::parse(body);
  } catch (const Json::exception& error) {
    return Error::json(parser_message(error.what())).context(std::string(kNotJson));
  }
}

// Gives "404 Not Found" for a known code and just the number, as in "599", for one without a
// phrase.
std::string status_text(long status) {
  std::string text = std::to_string(status);
  const std::string_view reason = reason_phrase(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

// The views refer to string literals, so they stay valid for the whole run. Codes not listed give
// an empty view, which `status_text` relies on to leave out the space.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace vantle::catalog_client
