/*
 * Checks the calling window and then both arguments before giving the refusal, so that a malformed
 * call is rejected with its own error instead.
 */
#include "shell/open_panel.h"

#include <optional>
#include <string>

namespace corvane::shell {

void desktop_choose_paths(fw::Invoke& call) {
    const auto window = call.window();
    if (!window) return call.reject(window.error());
    if (auto folders = call.arg<bool>("folders"); !folders) return call.reject(folders.error());
    if (auto probe = call.arg<std::optional<bool>>("probe"); !probe) {
        return call.reject(probe.error());
    }
    call.reject(std::string(window->label() == "main" ? kNoOpenPanel : kOnlyMainOpensPanel));
}

}  // namespace corvane::shell
