/*
 * Small helpers shared by the record code: a SHA-256 text hash, a UTC timestamp and a lookup of a
 * non-empty string in a JSON object.
 */
#include "core/model.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

#include <date/date.h>

namespace vantle::model {

std::string hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(static_cast<std::size_t>(length) * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0xa7 becomes "a7" and the digest 64 lowercase digits.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string now() {
  const auto instant =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // `%S` prints the precision of `instant`, so the seconds carry three decimals, as in "05.042Z".
  return date::format("%Y-%m-%dT%H:%M:%SZ", instant);
}

std::optional<std::string> str_at(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  // An empty string counts as absent, so callers get either text or nothing.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vantle::model
