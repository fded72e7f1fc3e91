/*
 * Declares which commands exist and which pages may call them, then resolves both into the
 * authority that is consulted on each call. The manifests turn command names into named
 * permissions, and the capabilities refer to those permissions by text and bind them to windows or
 * web views. The two sides meet only through these strings: a reference that matches no permission
 * or set grants nothing and raises no error, so spellings must agree exactly.
 */
#include "config/capabilities.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "framework/acl.h"

namespace corvane::config {
namespace {

// "start_resize_dragging" -> "start-resize-dragging"
std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

// Only the identifier is hyphenated. The command itself keeps its underscores, because the lookup
// key is built from it: "emit_to" gives the permission "allow-emit-to", which allows "emit_to".
fw::Permission allow(std::string_view command) {
    return {"allow-" + hyphenated(command), {std::string(command)}, {}};
}

// Mirrors allow(), with the command in the deny list and the allow list left empty.
fw::Permission deny(std::string_view command) {
    return {"deny-" + hyphenated(command), {}, {std::string(command)}};
}

using Names = std::span<const std::string_view>;

// The framework's and the plug-ins' commands that have permissions here.
constexpr std::array<std::string_view, 4> kEventCommands = {"listen", "unlisten", "emit",
                                                            "emit_to"};
constexpr std::array<std::string_view, 1> kWebviewCommands = {"print"};
constexpr std::array<std::string_view, 7> kWindowCommands = {
    "close",           "minimize",
    "toggle_maximize", "internal_toggle_maximize",
    "start_dragging",  "start_resize_dragging",
    "set_theme",
};
constexpr std::array<std::string_view, 16> kNotificationCommands = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "request_permission",
    "show",
};
constexpr std::array<std::string_view, 1> kDeepLinkCommands = {"get_current"};
constexpr std::array<std::string_view, 4> kUpdaterCommands = {"check", "download", "install",
                                                              "download_and_install"};

// A manifest with one allow permission per command and, when asked, a
// "default" set holding the allow permissions of `defaults`.
fw::Manifest allow_manifest(Names commands, Names defaults = {}) {
    fw::Manifest manifest;
    for (const auto command : commands) {
        manifest.permissions.push_back(allow(command));
    }
    // Without defaults the manifest has neither a set nor a default_set, so a reference such as
    // "core:event:default" would resolve to nothing. Such modules have to be granted command by
    // command.
    if (!defaults.empty()) {
        fw::PermissionSet set{"default", {}};
        for (const auto command : defaults) {
            // Set members are permission identifiers, not commands, so they must be spelled just
            // as allow() spells them or the set would expand to nothing.
            set.permissions.push_back("allow-" + hyphenated(command));
        }
        manifest.sets.push_back(std::move(set));
        manifest.default_set = "default";
    }
    return manifest;
}

// Defining a deny permission has no effect by itself; it counts once a capability refers to it.
// The capabilities below name allow permissions only, so the resolved denied list is empty.
fw::Manifest app_manifest() {
    fw::Manifest manifest;
    for (const auto command : kAppCommands) {
        manifest.permissions.push_back(allow(command));
        manifest.permissions.push_back(deny(command));
    }
    return manifest;
}

// Each map key is the text that comes before the last colon in a permission reference, so
// "core:window:allow-close" is looked up under "core:window". The application's own manifest is
// the exception: references to it carry no prefix.
std::map<std::string, fw::Manifest, std::less<>> manifests() {
    std::map<std::string, fw::Manifest, std::less<>> m;
    m.emplace(kAppManifestName, app_manifest());

    // Framework modules this program does not grant to any page: present so
    // that the set of manifests is complete.
    for (const auto* name : {"core", "core:app", "core:image", "core:menu", "core:path",
                             "core:resources", "core:tray"}) {
        m.emplace(name, fw::Manifest{});
    }
    m.emplace("core:event", allow_manifest(kEventCommands));
    m.emplace("core:webview", allow_manifest(kWebviewCommands));
    m.emplace("core:window", allow_manifest(kWindowCommands));
    m.emplace("notification", allow_manifest(kNotificationCommands, kNotificationCommands));
    m.emplace("deep-link", allow_manifest(kDeepLinkCommands, kDeepLinkCommands));
    // No capability below refers to this manifest, so its commands are defined but do not appear
    // in the allow list.
    m.emplace("updater", allow_manifest(kUpdaterCommands, kUpdaterCommands));
    return m;
}

// Local content and the viewer's loopback pages.
fw::Capability capability(std::string identifier) {
    fw::Capability c;
    c.identifier = std::move(identifier);
    c.local = true;
    // Together with local content this gives three contexts, so each command of a capability ends
    // up with three grants: one local and one for each of the two remote patterns.
    c.remote_urls.assign(kRemotePatterns.begin(), kRemotePatterns.end());
    return c;
}

}  // namespace

std::vector<fw::Capability> capabilities() {
    // The built-in browser's controls, wherever its web view is hosted.
    fw::Capability browser = capability("browser");
    browser.permissions = {
        "allow-browser-chrome",
        "core:event:allow-listen",
        "core:event:allow-unlisten",
        "core:window:allow-start-dragging",
        "core:window:allow-internal-toggle-maximize",
    };
    // Bound by web view label and not by window, so the grant follows the web view into whichever
    // window hosts it.
    browser.webviews = {"browser"};

    // Every web view of the main window: the splash page and the viewer.
    fw::Capability main = capability("main");
    main.permissions = {
        "allow-browser-chrome",
        "allow-browser-open",
        "allow-desktop-choose-paths",
        "allow-desktop-quit-decision",
        "allow-desktop-quit-status",
        "allow-desktop-theme-preference",
        "allow-desktop-titlebar-metrics",
        "allow-desktop-update-start",
        "allow-desktop-update-status",
        "allow-desktop-window-secret",
        "core:event:allow-listen",
        "core:event:allow-unlisten",
        "core:webview:allow-print",
        "core:window:allow-close",
        "core:window:allow-minimize",
        "core:window:allow-toggle-maximize",
        "core:window:allow-internal-toggle-maximize",
        "core:window:allow-start-dragging",
        "core:window:allow-start-resize-dragging",
        "core:window:allow-set-theme",
        "notification:default",
    };
    // Bound by window label, so a permission added above reaches each web view hosted there,
    // whatever its own label is.
    main.windows = {"main"};

    // Has no event permissions, so this capability does not let the menubar page listen for
    // events.
    fw::Capability menubar = capability("menubar");
    menubar.permissions = {"allow-menubar-hide", "allow-menubar-open"};
    menubar.windows = {"menubar"};

    return {std::move(browser), std::move(main), std::move(menubar)};
}

fw::CommandAuthority build_command_authority() {
    fw::CommandAuthority authority;
    authority.manifests = manifests();
    // Both lists are resolved from the same capabilities and from the manifests stored just above,
    // which must therefore be filled in first.
    const auto caps = capabilities();
    authority.allowed = fw::resolve_capabilities(authority.manifests, caps);
    authority.denied = fw::resolve_denied(authority.manifests, caps);
    return authority;
}

}  // namespace corvane::config
