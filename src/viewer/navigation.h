#pragma once
// Moving window `main` from the splash page to the viewer: the viewer address
// is stored in app::ViewerState, and once the splash page has loaded window `main`
// goes to the viewer with a waiting place or the linked session applied. The
// viewer's `token` query pair is always kept.
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "url/url.h"

namespace corvane::viewer {

// Stores `viewer_url` as the viewer address and, when the splash page has
// loaded, navigates window `main` there and brings it forward. Called by the
// output reader with the ready line's address and by the page-load hook with
// the stored one. Problems go to the status push; it never fails towards the
// caller. The first address stored ends an ending that a signal began while
// the viewer was still starting (App::ending_declined).
void navigate_viewer(const fw::App& app, std::string_view viewer_url);

// `address` with exactly one "session" pair, holding `session`, after all its
// other query pairs; the fragment stays.
url::Url set_session_query(url::Url address, std::string_view session);

// Where window `main` goes: the place resolved against the viewer address,
// with the viewer's token pairs first and the place's own pairs other than
// "token" after them; else the viewer address with the session; else the
// viewer address itself. A place that does not resolve is dropped.
url::Url viewer_target(const url::Url& viewer, const std::optional<std::string>& place,
                       const std::optional<std::string>& session);

// The text of an address without its query and fragment, for messages.
std::string_view without_query(std::string_view address);

}  // namespace corvane::viewer
