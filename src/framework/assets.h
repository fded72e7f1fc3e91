#pragma once
// The embedded page assets: bodies stored Brotli-compressed at build time,
// keyed by URL path ("/index.html").
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace corvane::fw {

struct Asset {
    std::string_view compressed;  // Brotli (RFC 7932)
    std::string_view mime_type;
};

using AssetTable = std::map<std::string, Asset, std::less<>>;

// The decompressed body of the asset at `path` ("index.html" and "/index.html"
// both name the same asset); none when there is none or it cannot be decoded.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view path);

// Decodes one whole Brotli stream; none when it is broken, cut short,
// followed by more bytes, or longer than `limit` once decoded.
std::optional<std::string> decompress_asset(std::string_view compressed, std::size_t limit);

// Local pages are served from the custom scheme at this host:
// "corvane-asset://localhost/index.html".
inline constexpr std::string_view kAssetScheme = "corvane-asset";
inline constexpr std::string_view kAssetHost = "localhost";
// The most bytes an asset may decode to.
inline constexpr std::size_t kMaxAssetSize = std::size_t{16} * 1024 * 1024;

// True for an address of the framework's own asset origin (the custom
// scheme; no http form exists). Only the scheme is looked at.
bool is_asset_origin(const url::Url& address);

// The assets compiled into the program (the splash/ folder), and the
// Content-Security-Policy digests of its scripts ("'sha256-<base64>'").
std::shared_ptr<const AssetTable> embedded_assets();
std::vector<std::string> embedded_csp_hashes();

}  // namespace corvane::fw
