#pragma once
// Which proxy the web views use. Loopback addresses (127.0.0.0/8, ::1,
// localhost) always go direct: the program's own pages and the viewer live
// there, and a proxy named for the network at large cannot reach them.
// Other addresses follow the proxy the environment names, or the system's
// settings when it names none.
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"

typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace corvane::fw::gtk {

struct ProxyChoice {
    enum class Mode {
        System,  // the system's settings (no proxy variable set)
        Direct,  // every address direct (no_proxy is "*")
        Custom,  // the fields below
    };
    Mode mode = Mode::System;
    std::string default_proxy;                                // empty: direct
    std::vector<std::pair<std::string, std::string>> schemes;  // scheme -> proxy address
    std::vector<std::string> ignore_hosts;                    // loopback first, then no_proxy
    bool operator==(const ProxyChoice&) const = default;
};

// Reads http_proxy, https_proxy, all_proxy and no_proxy (each lower case
// first, then upper case; an empty value counts as unset). An https address
// without https_proxy uses http_proxy; a proxy written without a scheme is
// an http one.
ProxyChoice proxy_choice(const platform::Environment& env);

// Applies the choice to the engine's network session (main thread).
void apply_proxy_choice(WebKitWebsiteDataManager* manager, const ProxyChoice& choice);

}  // namespace corvane::fw::gtk
