/*
 * Answers page requests from files held in memory, adding a content type and, for pages, a
 * security policy. The constructor hashes the scripts and fixes the policy text once; serving
 * afterwards only reads. File entries and answers hold views, not copies, so the embedded bytes
 * and keys must outlive both.
 */
#include "shell/frontend_assets.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace vantle::shell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Cuts at whichever mark comes first: "/index.html?compact=1" becomes "/index.html".
std::string_view strip_query(std::string_view path) {
  const std::size_t end = path.find_first_of("?#");
  return end == std::string_view::npos ? path : path.substr(0, end);
}

}  // namespace

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Type, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ico", "image/x-icon"},
  }};
  // The match is case-sensitive, so "/APP.JS" gets the fallback type. The order of ".woff2" and
  // ".woff" does not matter, since neither is a suffix of the other.
  for (const Type& type : kTypes) {
    if (ends_with(key, type.extension)) return std::string(type.type);
  }
  return "application/octet-stream";
}

std::string script_hash_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // For the 32-byte digest this is 4 * 11 + 1 = 45: 44 base64 characters and the terminating NUL
  // that `EVP_EncodeBlock` writes. The returned length leaves out the NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA256_DIGEST_LENGTH);
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(length)) +
         "'";
}

std::string release_policy(const std::vector<std::string>& script_hashes) {
  std::string scripts = "'self'";
  // Each hash brings its own single quotes from `script_hash_source`. Without hashes the directive
  // is just script-src 'self'.
  for (const std::string& hash : script_hashes) scripts += " " + hash;
  // The page talks to the shell through the injected bridge, never over the network.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
         "connect-src 'self'; object-src 'none'; base-uri 'self'; frame-src 'none'";
}

FrontendAssets::FrontendAssets(std::span<const EmbeddedFile> files)
    : files_(files.begin(), files.end()) {
  std::vector<std::string> hashes;
  for (const EmbeddedFile& file : files_) {
    if (ends_with(file.key, ".js")) hashes.push_back(script_hash_source(file.bytes));
  }
  // Sorting makes the policy text independent of the order in which the files were embedded.
  std::sort(hashes.begin(), hashes.end());
  policy_ = release_policy(hashes);
}

const EmbeddedFile* FrontendAssets::find(std::string_view key) const {
  const auto found = std::find_if(files_.begin(), files_.end(),
                                  [key](const EmbeddedFile& file) { return file.key == key; });
  return found == files_.end() ? nullptr : &*found;
}

std::optional<ServedFile> FrontendAssets::serve(std::string_view path) const {
  std::string key(strip_query(path));
  // Handles the empty key first, since `front()` below needs at least one character.
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  const EmbeddedFile* file = find(key);
  if (file == nullptr) file = find(key + ".html");
  // One trailing slash is dropped before the suffix is added, so "/docs/" and "/docs" both look
  // for "/docs/index.html".
  if (file == nullptr)
    file = find((ends_with(key, "/") ? key.substr(0, key.size() - 1) : key) + "/index.html");
  if (file == nullptr) file = find("/index.html");
  if (file == nullptr) return std::nullopt;

  // Key and type come from the file found, not from the request: an unknown "/missing.js" that
  // falls back to the main page is sent as text/html, with the policy.
  ServedFile served{file->key, file->bytes, content_type_for(file->key), std::nullopt};
  if (ends_with(file->key, ".html")) served.content_security_policy = policy_;
  return served;
}

}  // namespace vantle::shell
