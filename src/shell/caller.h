#pragma once
// The viewer address as the commands see it, and the caller test of the
// commands that belong to the viewer's page.
#include <string_view>

#include "app/viewer_address.h"
#include "url/url.h"

namespace corvane::shell {

// The refusal of the commands that need the viewer before it is up.
inline constexpr std::string_view kNotReadyYet = "Corvane is not ready yet.";

using app::clone_viewer_state;
using app::copy_viewer_address;
using app::ViewerAddressCopy;

// True when `page` has the viewer address's origin in the URL Standard's sense:
// scheme, host and port (a default port counting as written); a blob: URL
// counts with the origin it wraps; an opaque origin never matches.
bool at_viewer_origin(const url::Url& page, const url::Url& viewer);

}  // namespace corvane::shell
