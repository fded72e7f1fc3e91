#include "viewer/navigation.h"

#include "app/state.h"
#include "url/form_urlencoded.h"
#include "viewer/status.h"

namespace corvane::viewer {

namespace {

constexpr std::string_view kTokenName = "token";
constexpr std::string_view kSessionName = "session";

}  // namespace

url::Url set_session_query(url::Url address, std::string_view session) {
    std::vector<url::QueryPair> kept;
    const auto query = url::QueryPairs::from_url(address);
    for (const auto& pair : query.pairs()) {
        if (pair.first != kSessionName) kept.push_back(pair);
    }
    kept.emplace_back(std::string(kSessionName), std::string(session));
    url::QueryPairs(std::move(kept)).apply_to(address);
    return address;
}

url::Url viewer_target(const url::Url& viewer, const std::optional<std::string>& place,
                       const std::optional<std::string>& session) {
    if (place) {
        auto resolved = url::parse(*place, &viewer);
        if (!resolved) return viewer;
        std::vector<url::QueryPair> pairs;
        const auto viewer_query = url::QueryPairs::from_url(viewer);
        for (const auto& pair : viewer_query.pairs()) {
            if (pair.first == kTokenName) pairs.push_back(pair);
        }
        const auto place_query = url::QueryPairs::from_url(*resolved);
        for (const auto& pair : place_query.pairs()) {
            if (pair.first != kTokenName) pairs.push_back(pair);
        }
        url::set_query(*resolved, std::nullopt);
        url::QueryPairs(std::move(pairs)).apply_to(*resolved);
        return *resolved;
    }
    if (session) return set_session_query(viewer, *session);
    return viewer;
}

std::string_view without_query(std::string_view address) {
    return address.substr(0, std::min(address.find_first_of("?#"), address.size()));
}

void navigate_viewer(const fw::App& app, std::string_view viewer_url) {
    auto parsed = url::parse(viewer_url);
    if (!parsed) {
        // The address carries the viewer's token: the message shows it without its query.
        push_viewer_status(app,
                           "bad viewer URL " + std::string(without_query(viewer_url)) +
                               ": it is not a valid absolute URL",
                           true);
        return;
    }
    const auto viewer = app.state<app::ViewerState>();
    if (!viewer) return;

    // Storing the address and testing for the splash page happen under one
    // lock, as the page-load hook sets shell_loaded and reads the address
    // under one: whichever of the two comes second navigates, and only it.
    std::optional<url::Url> target;
    bool broken = false;
    bool first = false;
    {
        auto fields = viewer->fields.lock();
        broken = fields.broken();
        if (!broken) {
            first = !fields->viewer_url;
            fields->viewer_url = std::move(*parsed);
            if (fields->shell_loaded) {
                target = viewer_target(*fields->viewer_url,
                                       std::exchange(fields->pending_place, std::nullopt),
                                       fields->session);
            }
        }
    }
    if (broken) {
        push_viewer_status(app, "viewer navigation state is unavailable", true);
        return;
    }
    // An ending that a signal began while the viewer was still starting (it
    // was answered so) is over: the next request reviews the running work.
    // Queued behind whatever the main thread is doing, so an answer given
    // there before the address was stored cannot outlast it.
    if (first) app.ending_declined();
    if (!target) return;

    const auto main = app.webview("main");
    if (!main || !app.window("main")) return;
    if (auto navigated = main->navigate(*target); !navigated) {
        push_viewer_status(app, "could not open the viewer: " + navigated.error(), true);
        return;
    }
    focus_main_window(app);
}

}  // namespace corvane::viewer
