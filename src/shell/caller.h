#pragma once
// The viewer address as the commands see it, and the caller test of the
// commands that belong to the viewer's page.
#include <optional>
#include <string_view>

#include "framework/app.h"
#include "url/url.h"

namespace corvane::shell {

// The refusal of the commands that need the viewer before it is up.
inline constexpr std::string_view kNotReadyYet = "Corvane is not ready yet.";

// A copy of app::ViewerState's viewer address, taken under its lock.
struct ViewerAddressCopy {
    bool broken = false;              // the lock was found broken (or no app::ViewerState is managed)
    std::optional<url::Url> address;  // none before the viewer announced itself, or when broken
};
ViewerAddressCopy copy_viewer_address(const fw::App& app);

// The viewer address, or none while it is not known or the lock is broken.
std::optional<url::Url> clone_viewer_state(const fw::App& app);

// True when `page` has the viewer address's origin in the URL Standard's sense:
// scheme, host and port (a default port counting as written); a blob: URL
// counts with the origin it wraps; an opaque origin never matches.
bool at_viewer_origin(const url::Url& page, const url::Url& viewer);

}  // namespace corvane::shell
