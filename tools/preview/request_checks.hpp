// The checks every request to the preview service passes: it reaches the service only from this
// machine's own pages and tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::tools {

// A Host header naming this machine: "127.0.0.1", "localhost" or "[::1]", with an optional port.
bool is_loopback_host(std::string_view host);

// An Origin header of the service's own pages: "http://" and a loopback host with `port`.
bool is_own_origin(std::string_view origin, int port);

// A Content-Type whose media type is "application/json" (parameters allowed).
bool is_json_content_type(std::string_view content_type);

// A decoded static-file path the service may look up: one holding no NUL or other control
// character.
bool is_clean_static_path(std::string_view path);

// The file of the front-end folder `folder` (canonical) that the static path `path` names:
// "index.html" for a path ending in "/". None when the file does not exist or when its
// canonical path, links followed, lies outside the folder.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& folder,
                                                 std::string_view path);

// Why a request is refused, or none. Absent headers are passed as none; a request without an
// Origin comes from a tool rather than a page, and is allowed.
struct Refusal {
  int status;
  std::string reason;
};
std::optional<Refusal> refuse_request(std::string_view method,
                                      const std::optional<std::string>& host,
                                      const std::optional<std::string>& origin,
                                      const std::optional<std::string>& content_type, int port);

}  // namespace vantle::tools
