/*
 * Filters a command line down to at most one link, stores it and announces it. start fills app_
 * and schemes_, then runs handle_command_line, which replaces current_ under mutex_ and emits the
 * event. A page reads the stored links through handle.
 */
#include "framework/plugins/deep_link.h"

#include <algorithm>

#include "framework/invoke.h"
#include "url/url.h"

namespace corvane::fw {

std::vector<std::string> deep_link_schemes(const Json& plugin_config) {
    std::vector<std::string> schemes;
    if (!plugin_config.is_object()) return schemes;
    const auto desktop = plugin_config.find("desktop");
    if (desktop == plugin_config.end() || !desktop->is_object()) return schemes;
    const auto list = desktop->find("schemes");
    if (list == desktop->end() || !list->is_array()) return schemes;
    for (const auto& scheme : *list) {
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

std::optional<std::string> command_line_link(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    const auto link = url::parse(args[1]);
    if (!link) return std::nullopt;
    // The match is exact, and an empty scheme list accepts no link.
    if (std::find(schemes.begin(), schemes.end(), link->scheme) == schemes.end()) {
        return std::nullopt;
    }
    return url::href(*link);
}

Status DeepLinkPlugin::start(App& app) {
    app_ = app.weak();
    const auto& plugins = app.config().plugins;
    if (const auto entry = plugins.find("deep-link"); entry != plugins.end()) {
        schemes_ = deep_link_schemes(entry->second);
    }
    // Comes last because it matches against schemes_ and emits through app_, both set above.
    handle_command_line(app.command_line());
    return {};
}

bool DeepLinkPlugin::handle_command_line(const std::vector<std::string>& args) {
    auto link = command_line_link(args, schemes_);
    if (!link) return false;
    {
        // The lock ends before the emit: std::mutex is not recursive, so a listener run inside
        // emit that calls get_current would otherwise deadlock.
        std::lock_guard lock(mutex_);
        current_ = std::vector<std::string>{*link};
    }
    if (auto app = app_.lock()) (void)app->emit(kDeepLinkEvent, Json::array({*link}));
    return true;
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::get_current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

Result<ListenerId> DeepLinkPlugin::listen(EventHandler handler) const {
    auto app = app_.lock();
    if (!app) return fail("the deep-link plug-in has not started");
    return app->listen(std::string(kDeepLinkEvent), std::move(handler));
}

bool DeepLinkPlugin::handle(Invoke& call, std::string_view command) {
    if (command != "get_current") return false;
    auto current = get_current();
    // The outer test is for an error, the next for whether a link has arrived; until then the page
    // gets null.
    if (!current) {
        call.reject(current.error());
    } else if (*current) {
        call.resolve(**current);
    } else {
        call.resolve(nullptr);
    }
    return true;
}

}  // namespace corvane::fw
