/*
 * Assembles the compiled-in constants into one ApplicationContext for the framework. The helpers
 * build the window description and the plug-in settings, and build_application_context combines
 * them with the icon, the command authority and the caller's assets and hashes. Nothing is kept
 * between calls, so each call builds a fresh context.
 */
#include "config/application.h"

#include <utility>

#include "common/text.h"
#include "config/capabilities.h"
#include "config/icon.h"

namespace corvane::config {
namespace {

fw::WindowConfig main_window() {
    fw::WindowConfig w;
    w.label = std::string(kMainWindowLabel);
    // The setup step creates the window itself, with its hooks.
    w.create = false;
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.user_agent = std::string(kUserAgent);
    w.width = 1320;
    w.height = 900;
    w.min_width = 720;
    w.min_height = 480;
    w.center = false;
    w.decorations = true;
    return w;
}

std::map<std::string, Json, std::less<>> plugins() {
    Json schemes = Json::array();
    for (const auto scheme : kDeepLinkSchemes) {
        schemes.push_back(std::string(scheme));
    }
    std::map<std::string, Json, std::less<>> m;
    // With the one scheme listed today the entry reads {"desktop": {"schemes": ["corvane"]}}. A
    // scheme added to kDeepLinkSchemes appears here without further change.
    m.emplace("deep-link", Json{{"desktop", Json{{"schemes", std::move(schemes)}}}});
    // The verification key is given to the update plug-in in code.
    m.emplace("updater", Json{{"pubkey", ""}});
    return m;
}

}  // namespace

std::string update_verification_key() {
    // The constant ends in a line feed, which is not part of the base64 text, so it is cut off
    // before the key is handed out.
    return std::string(text::trim_white_space(kUpdateVerificationKey));
}

fw::ApplicationContext build_application_context(std::shared_ptr<const fw::AssetTable> assets,
                                                 std::vector<std::string> csp_hashes) {
    fw::ApplicationContext context;

    context.config.product_name = std::string(kProductName);
    context.config.version = std::string(kVersion);
    context.config.identifier = std::string(kIdentifier);
    context.config.windows = {main_window()};
    context.config.global_page_api = true;
    context.config.plugins = plugins();

    context.package.name = std::string(kProductName);
    context.package.version = std::string(kVersion);
    context.package.authors = "";
    context.package.description = "Desktop shell for the Corvane web viewer";
    context.package.crate_name = std::string(kPackageName);

    context.default_window_icon = load_default_window_icon();
    // Both parameters arrive by value and are moved on, so the hash list is not copied a second
    // time.
    context.assets = std::move(assets);
    context.csp_hashes = std::move(csp_hashes);
    context.authority = build_command_authority();
    context.page_scripts.assign(kPageScripts.begin(), kPageScripts.end());
    return context;
}

}  // namespace corvane::config
