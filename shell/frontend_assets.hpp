// The front-end as the desktop window loads it: the files embedded in the executable, the
// content type of each, and the content security policy sent with the page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::shell {

// The custom scheme and host the pages are served under: the page is "vantle://app/index.html".
inline constexpr std::string_view kAppScheme = "vantle";
inline constexpr std::string_view kAppOrigin = "vantle://app";
inline constexpr std::string_view kMainPage = "vantle://app/index.html";
inline constexpr std::string_view kCompactPage = "vantle://app/index.html?compact=1";

// One embedded file under its key, a path that begins with "/".
struct EmbeddedFile {
  std::string_view key;
  std::string_view bytes;
};

// What a request is answered with.
struct ServedFile {
  std::string_view key;
  std::string_view bytes;
  std::string content_type;
  // Set for pages only.
  std::optional<std::string> content_security_policy;
};

// The content type of a file, by the extension of its name.
std::string content_type_for(std::string_view key);

// "'sha256-<base64 of the SHA-256 of bytes>'".
std::string script_hash_source(std::string_view bytes);

// The release policy with `script_hashes` (already sorted) in its script-src.
std::string release_policy(const std::vector<std::string>& script_hashes);

class FrontendAssets {
 public:
  // Hashes every ".js" file once.
  explicit FrontendAssets(std::span<const EmbeddedFile> files);

  // The file for the path of a request ("/x", query and fragment ignored): the key itself, then
  // with ".html" appended, then with "/index.html" appended, last "/index.html". None only when
  // even the page is missing.
  std::optional<ServedFile> serve(std::string_view path) const;

  const std::string& policy() const { return policy_; }

 private:
  const EmbeddedFile* find(std::string_view key) const;

  std::vector<EmbeddedFile> files_;
  std::string policy_;
};

// The files built into the executable (from frontend/dist, or a placeholder page when the
// front-end was not built). Defined by the generated table of the `vantle` target.
std::span<const EmbeddedFile> embedded_frontend();

}  // namespace vantle::shell
