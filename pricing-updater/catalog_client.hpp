// The download of the public price catalog: one HTTPS GET with fixed limits, parsed as JSON.
#pragma once

#include "core/base/error.hpp"
#include "core/base/model.hpp"
#include "core/pricing/pricing_catalog.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::catalog_client {

inline constexpr std::string_view kUserAgent = "Vantle/0.1.1 pricing refresh";
// The largest catalog body accepted, in bytes.
inline constexpr std::size_t kMaxCatalogBytes = 16'777'216;

inline constexpr std::string_view kTooLarge = "Pricing catalog exceeds 16 MB";
inline constexpr std::string_view kNotJson = "Pricing catalog is not valid JSON";
inline constexpr std::string_view kDownloadFailed = "Pricing catalog download failed";

// Where and how the catalog is fetched. The defaults are the production values; tests point the
// client at a loopback server with a test certificate authority and shorter time limits.
struct CatalogRequest {
  std::string url{pricing_catalog::kCatalogAddress};
  // A PEM file of trusted authorities; empty for the system's CA store.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole request, reading the body included.
  std::chrono::milliseconds total_timeout{30'000};
};

// Downloads the catalog and parses it. The request uses HTTPS only, TLS 1.2 or later with the
// peer and host verified, follows no redirect and takes proxies from the standard environment
// variables. A status outside 200 to 299, a body over kMaxCatalogBytes and a body that is not
// JSON are errors. Error texts never quote the response body or the proxy settings.
Result<Json> fetch_catalog(const CatalogRequest& request);

// The standard reason phrase of an HTTP status, or "" for a code without one.
std::string_view reason_phrase(long status);

// "404 Not Found"; the bare number for a code without a standard reason phrase.
std::string status_text(long status);

// Parses a catalog body; arrays and objects may nest 256 levels deep. The parser's message keeps
// its position but not the bytes it read.
Result<Json> parse_catalog(std::string_view body);

}  // namespace vantle::catalog_client
