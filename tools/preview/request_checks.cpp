/*
 * Decides whether an HTTP request to the preview service may be served and which file a static
 * path stands for. refuse_request runs the header checks in a fixed order, host, origin, then
 * content type, and the first failure gives the answer. The host and origin checks share
 * split_authority and is_loopback_name, so both accept the same names.
 */
#include "tools/preview/request_checks.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vantle::tools {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  // std::tolower is undefined for negative values other than EOF, so each char goes through
  // unsigned char first.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

struct Authority {
  std::string host;  // lower case; IPv6 addresses keep their brackets
  std::optional<std::string> port;
};

// Splits "host[:port]"; none when the text is not of that form.
std::optional<Authority> split_authority(std::string_view text) {
  std::size_t host_end = 0;
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  } else {
    // find gives npos when there is no colon, and min turns that into the full length.
    // "localhost:8080" gives 9 and leaves ":8080" as the rest; an unbracketed "::1" gives 0, and
    // its rest fails the port test.
    host_end = std::min(text.find(':'), text.size());
  }
  Authority authority{lower(text.substr(0, host_end)), std::nullopt};
  const std::string_view rest = text.substr(host_end);
  if (rest.empty()) return authority;
  if (!rest.starts_with(':') || !is_port(rest.substr(1))) return std::nullopt;
  authority.port = std::string(rest.substr(1));
  return authority;
}

bool is_loopback_name(std::string_view host) {
  static constexpr std::array<std::string_view, 3> kNames = {"127.0.0.1", "localhost", "[::1]"};
  return std::find(kNames.begin(), kNames.end(), host) != kNames.end();
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::optional<Authority> authority = split_authority(trim(host));
  return authority && is_loopback_name(authority->host);
}

bool is_own_origin(std::string_view origin, int port) {
  constexpr std::string_view kScheme = "http://";
  origin = trim(origin);
  if (!lower(origin.substr(0, kScheme.size())).starts_with(kScheme)) return false;
  const std::optional<Authority> authority = split_authority(origin.substr(kScheme.size()));
  if (!authority || !is_loopback_name(authority->host)) return false;
  const std::string own_port = std::to_string(port);
  // Browsers leave the default port out of an http origin, so one without a port matches only when
  // the service runs on 80.
  return authority->port ? *authority->port == own_port : own_port == "80";
}

bool is_json_content_type(std::string_view content_type) {
  const std::string_view media_type = trim(content_type.substr(0, content_type.find(';')));
  return lower(media_type) == "application/json";
}

bool is_clean_static_path(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::optional<std::filesystem::path> static_file(const std::filesystem::path& folder,
                                                 std::string_view path) {
  // Leading slashes must go, because folder / "/a.css" would drop folder and give the absolute
  // path.
  std::string relative(path);
  while (relative.starts_with('/')) relative.erase(0, 1);
  if (relative.empty() || relative.ends_with('/')) relative += "index.html";
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(folder / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Comparing by components keeps /srv/web-old out of /srv/web, which a text prefix would let in.
  // canonical has already resolved ".." and links, so the file is inside when every component of
  // folder matches.
  const auto [folder_end, unused] = std::mismatch(folder.begin(), folder.end(), file.begin(),
                                                  file.end());
  if (folder_end != folder.end()) return std::nullopt;
  return file;
}

std::optional<Refusal> refuse_request(std::string_view method,
                                      const std::optional<std::string>& host,
                                      const std::optional<std::string>& origin,
                                      const std::optional<std::string>& content_type, int port) {
  // A page on another name that resolves to this machine still sends that name in Host, so it
  // stops here even without an Origin.
  if (!host || !is_loopback_host(*host)) {
    return Refusal{403, "The preview service answers only requests addressed to 127.0.0.1."};
  }
  if (origin && !is_own_origin(*origin, port)) {
    return Refusal{403, "The preview service refuses requests from other origins."};
  }
  if (method == "POST" && (!content_type || !is_json_content_type(*content_type))) {
    return Refusal{415, "The preview service accepts only application/json requests."};
  }
  return std::nullopt;
}

}  // namespace vantle::tools
