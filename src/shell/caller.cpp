#include "shell/caller.h"

#include "app/state.h"
#include "url/origin.h"

namespace corvane::shell {

ViewerAddressCopy copy_viewer_address(const fw::App& app) {
    const auto viewer = app.state<app::ViewerState>();
    if (!viewer) return {.broken = true, .address = std::nullopt};
    const auto fields = viewer->fields.lock();
    if (fields.broken()) return {.broken = true, .address = std::nullopt};
    return {.broken = false, .address = fields->viewer_url};
}

std::optional<url::Url> clone_viewer_state(const fw::App& app) {
    return copy_viewer_address(app).address;
}

bool at_viewer_origin(const url::Url& page, const url::Url& viewer) {
    return url::same_origin(page, viewer);
}

}  // namespace corvane::shell
