/*
 * Copies the viewer address out of the application's shared state. copy_viewer_address tells an
 * unusable state from an address not yet known; clone_viewer_state gives none for both.
 */
#include "app/viewer_address.h"

#include "app/state.h"

namespace corvane::app {

ViewerAddressCopy copy_viewer_address(const fw::App& app) {
    const auto viewer = app.state<ViewerState>();
    if (!viewer) return {.broken = true, .address = std::nullopt};
    const auto fields = viewer->fields.lock();
    if (fields.broken()) return {.broken = true, .address = std::nullopt};
    // The copy is made while `fields` still holds the lock.
    return {.broken = false, .address = fields->viewer_url};
}

std::optional<url::Url> clone_viewer_state(const fw::App& app) {
    return copy_viewer_address(app).address;
}

}  // namespace corvane::app
