#pragma once
// The program's compiled-in configuration: product data, the window `main`,
// the plug-in settings, the package record, the default window icon, the
// page scripts and the command authority, handed to the framework at start.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/config.h"

namespace corvane::config {

inline constexpr std::string_view kProductName = "Corvane";
inline constexpr std::string_view kVersion = "0.8.0";
inline constexpr std::string_view kIdentifier = "app.corvane.desktop";
inline constexpr std::string_view kPackageName = "corvane-desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "CorvaneDesktop/0.8.0";

// URL schemes whose links count as deep links.
inline constexpr std::array<std::string_view, 1> kDeepLinkSchemes = {"corvane"};

// The framework's page scripts, injected into every page in this order.
inline constexpr std::array<std::string_view, 4> kPageScripts = {
    "global-api",
    "deep-link",
    "notification",
    "updater",
};

// The public key that update packages are verified with: a minisign public
// key file, base64-encoded. The signing key stays with the update feed.
inline constexpr std::string_view kUpdateVerificationKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODA2MjQ4OTc1QUEwNkQ3MQpSV1J4YmFCYW"
    "wwaGlnSjZGT0g4NStUUHVWR0Q4OFo0b1hJRmtSYmRKeWJWWDZzM0paY3dodXZicQo=\n";

// kUpdateVerificationKey without leading and trailing white space.
std::string update_verification_key();

// The whole context, built once per windowed run. `assets` and `csp_hashes`
// are the embedded page assets and their script hashes.
fw::ApplicationContext build_application_context(std::shared_ptr<const fw::AssetTable> assets,
                                                 std::vector<std::string> csp_hashes);

}  // namespace corvane::config
