#pragma once
// The access check that runs before any command handler: a call is admitted
// only when a grant covers the command key, the caller and the page's origin.
#include <optional>
#include <string>
#include <string_view>

#include "framework/config.h"
#include "url/url.h"

namespace corvane::fw {

struct CallOrigin {
    bool local = false;           // served from the embedded assets
    std::optional<url::Url> url;  // the page's address (remote pages)
};

struct Caller {
    std::string window_label;   // the window that hosts the calling web view
    std::string webview_label;  // the calling web view's own label
    CallOrigin origin;
};

// Builds the allow list from the manifests and capabilities.
AllowList resolve_capabilities(const std::map<std::string, Manifest, std::less<>>& manifests,
                               const std::vector<Capability>& capabilities);

// Builds the denied list the same way, from the deny side of the permissions.
AllowList resolve_denied(const std::map<std::string, Manifest, std::less<>>& manifests,
                         const std::vector<Capability>& capabilities);

// True when a remote URL pattern matches the address ("http://127.0.0.1:*"
// matches plain HTTP on that host at any port, path, query and fragment).
bool url_pattern_matches(std::string_view pattern, const url::Url& address);

// None when admitted; otherwise "Command <key> not allowed by ACL".
std::optional<std::string> check_access(const CommandAuthority& authority, std::string_view key,
                                        const Caller& caller);

}  // namespace corvane::fw
