#include "viewer/navigation.h"

#include "url/url.h"

namespace corvane::viewer {

void navigate_viewer(const fw::App& app, std::string_view viewer_url) {
    const auto main = app.webview("main");
    const auto target = url::parse(viewer_url);
    if (!main || !target) return;
    (void)main->navigate(*target);
}

}  // namespace corvane::viewer
