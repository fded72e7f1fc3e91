#pragma once
// The deep-link plug-in: links of the configured schemes that reach the
// program on its command line become the current links and the event
// "deep-link://new-url", whose payload is the JSON list of the links.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "framework/plugin.h"

namespace corvane::fw {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The schemes listed under "desktop" / "schemes" of the "deep-link" plug-in
// configuration; none when the entry is missing or not of that shape.
std::vector<std::string> deep_link_schemes(const Json& plugin_config);

// The link in a command line (program path first): exactly one argument
// after the program path, parsing as an absolute URL of a listed scheme.
std::optional<std::string> command_line_link(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

class DeepLinkPlugin : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "deep-link"; }
    // Reads the schemes and takes a link from the process's command line.
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;

    // Takes a link from `args` as at start: it replaces the current links and
    // is emitted. False, with nothing changed, when `args` holds no link.
    bool handle_command_line(const std::vector<std::string>& args);

    // The current links; none before any link arrived.
    Result<std::optional<std::vector<std::string>>> get_current() const;
    // Listens for "deep-link://new-url" on the application.
    Result<ListenerId> listen(EventHandler handler) const;
    [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }

private:
    WeakApp app_;
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;  // guarded by mutex_
};

}  // namespace corvane::fw
