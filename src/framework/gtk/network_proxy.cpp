/*
 * Turns the proxy variables of the environment into a ProxyChoice and hands that choice to WebKit.
 * proxy_choice only reads and parses and touches no engine state; apply_proxy_choice makes the
 * engine calls from the finished choice. Without a proxy variable the mode stays System, and
 * no_proxy is then not read at all.
 */
#include "framework/gtk/network_proxy.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace corvane::fw::gtk {

namespace {

constexpr std::string_view kLoopback[] = {"localhost", "127.0.0.0/8", "::1"};

std::optional<std::string> variable(const platform::Environment& env, std::string_view lower,
                                    std::string_view upper) {
    // An empty lower-case variable does not hide the upper-case one: the loop goes on to the
    // second name.
    for (auto name : {lower, upper}) {
        if (auto value = env.get(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // Both positions are inclusive, hence the + 1: in " a b " they are 1 and 3, which leaves the
    // three characters "a b".
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// "proxy.example:3128" means http://proxy.example:3128.
std::string proxy_address(std::string_view value) {
    const auto text = trimmed(value);
    if (text.find("://") != std::string_view::npos) return std::string(text);
    return "http://" + std::string(text);
}

}  // namespace

ProxyChoice proxy_choice(const platform::Environment& env) {
    ProxyChoice choice;
    const auto http = variable(env, "http_proxy", "HTTP_PROXY");
    const auto https = variable(env, "https_proxy", "HTTPS_PROXY");
    const auto all = variable(env, "all_proxy", "ALL_PROXY");
    if (!http && !https && !all) return choice;

    for (auto host : kLoopback) choice.ignore_hosts.emplace_back(host);
    if (auto bypass = variable(env, "no_proxy", "NO_PROXY")) {
        std::string_view rest = *bypass;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto entry = trimmed(rest.substr(0, comma));
            // Without a comma this was the last entry, and the empty rest ends the loop. "a,,b"
            // gives an empty entry in the middle, which is skipped below.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (entry == "*") {
                // A star anywhere in the list wins. A fresh choice is returned so that the hosts
                // gathered so far are dropped with the old one.
                ProxyChoice direct;
                direct.mode = ProxyChoice::Mode::Direct;
                return direct;
            }
            if (!entry.empty()) choice.ignore_hosts.emplace_back(entry);
        }
    }

    choice.mode = ProxyChoice::Mode::Custom;
    if (all) choice.default_proxy = proxy_address(*all);
    if (http) choice.schemes.emplace_back("http", proxy_address(*http));
    if (https || http) choice.schemes.emplace_back("https", proxy_address(https ? *https : *http));
    return choice;
}

void apply_proxy_choice(WebKitWebsiteDataManager* manager, const ProxyChoice& choice) {
    switch (choice.mode) {
        case ProxyChoice::Mode::System:
            // Leaves the manager as it is, so this does not undo a choice applied earlier.
            return;
        case ProxyChoice::Mode::Direct:
            webkit_website_data_manager_set_network_proxy_settings(
                manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
            return;
        case ProxyChoice::Mode::Custom:
            break;
    }
    // These pointers borrow from choice.ignore_hosts, and WebKit finds the end of the array by the
    // closing null.
    std::vector<const char*> ignore;
    for (const auto& host : choice.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
        choice.default_proxy.empty() ? nullptr : choice.default_proxy.c_str(), ignore.data());
    for (const auto& [scheme, address] : choice.schemes) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(),
                                                           address.c_str());
    }
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

}  // namespace corvane::fw::gtk
