#pragma once
// The framework's configuration records: what an application hands the
// framework when it is built. The values of this program live in src/config/.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "framework/assets.h"

namespace corvane::fw {

enum class Theme { Light, Dark };

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// One window of the configuration. Fields not listed keep the framework's
// defaults (decorated, resizable, visible, focused, not centred...).
struct WindowConfig {
    std::string label;
    bool create = true;  // opened by the framework at start
    std::string url;     // an asset path ("index.html") or an absolute URL
    std::string title;
    std::optional<std::string> user_agent;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    std::optional<Theme> theme;
    std::optional<Rgba> background_color;
};

// An RGBA image, rows from the top.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
};

// ---- command authority ----

// Where a grant applies: pages served from the embedded assets, or remote
// pages whose address matches a URL pattern such as "http://127.0.0.1:*".
struct ExecutionContext {
    bool local = true;
    std::string url_pattern;  // remote only
    bool operator==(const ExecutionContext&) const = default;
};

struct Grant {
    ExecutionContext context;
    std::vector<std::string> windows;   // window label patterns
    std::vector<std::string> webviews;  // web view label patterns
};

// A permission allows or denies command names of its manifest.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct Manifest {
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
    std::optional<std::string> default_set;  // identifiers in the "default" set
};

// A capability hands permissions ("manifest:permission", or the bare name for
// the application's own manifest) to windows or web views by label.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;
};

// Command key ("name" or "plugin:module|name") to its grants.
using AllowList = std::map<std::string, std::vector<Grant>, std::less<>>;

struct CommandAuthority {
    std::map<std::string, Manifest, std::less<>> manifests;  // "__app-acl__", "core:window", ...
    AllowList allowed;
    AllowList denied;
};

// ---- the application context ----

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    bool global_page_api = true;
    std::map<std::string, Json, std::less<>> plugins;  // "deep-link", "updater"
};

struct ApplicationContext {
    AppConfig config;
    PackageInfo package;
    std::optional<RgbaImage> default_window_icon;
    std::shared_ptr<const AssetTable> assets;
    std::vector<std::string> csp_hashes;
    CommandAuthority authority;
    std::vector<std::string> page_scripts;  // injected into every page, in order
};

}  // namespace corvane::fw
