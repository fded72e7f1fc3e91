#pragma once
// The viewer address as every layer above the viewer sees it: a copy taken
// under app::ViewerState's lock.
#include <optional>

#include "framework/app.h"
#include "url/url.h"

namespace corvane::app {

// A copy of app::ViewerState's viewer address, taken under its lock.
struct ViewerAddressCopy {
    bool broken = false;              // the lock was found broken (or no app::ViewerState is managed)
    std::optional<url::Url> address;  // none before the viewer announced itself, or when broken
};
ViewerAddressCopy copy_viewer_address(const fw::App& app);

// The viewer address, or none while it is not known or the lock is broken.
// The copy is the caller's own: later changes of the state do not touch it.
std::optional<url::Url> clone_viewer_state(const fw::App& app);

}  // namespace corvane::app
