#pragma once
// Small pieces for tests of the framework on the headless backend: a context
// with windows and a hand-made command authority.
#include <string>
#include <vector>

#include "framework/config.h"
#include "url/url.h"

namespace corvane::test {

inline fw::WindowConfig window_config(std::string label, std::string address = "index.html") {
    fw::WindowConfig config;
    config.label = std::move(label);
    config.url = std::move(address);
    return config;
}

// Grants each key to the windows named, for local pages and for plain HTTP
// pages on 127.0.0.1.
inline fw::CommandAuthority grant(const std::vector<std::string>& keys,
                                  const std::vector<std::string>& windows) {
    fw::CommandAuthority authority;
    for (const auto& key : keys) {
        auto& grants = authority.allowed[key];
        grants.push_back(fw::Grant{fw::ExecutionContext{true, ""}, windows, {}});
        grants.push_back(fw::Grant{fw::ExecutionContext{false, "http://127.0.0.1:*"}, windows, {}});
    }
    return authority;
}

inline fw::ApplicationContext context_with(std::vector<fw::WindowConfig> windows,
                                           fw::CommandAuthority authority = {}) {
    fw::ApplicationContext context;
    context.config.product_name = "Corvane";
    context.config.identifier = "app.corvane.test";
    context.config.windows = std::move(windows);
    context.authority = std::move(authority);
    return context;
}

inline url::Url address(std::string_view text) { return url::parse(text).value(); }

}  // namespace corvane::test
