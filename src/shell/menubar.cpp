/*
 * Turns a path into a page shown in window `main`. menubar_open checks the path as bytes, resolves
 * it against the viewer address and checks the origin of the result; only then does it hide the
 * `menubar` window and either run a script in the loaded page or navigate. The path enters that
 * script through script_string_literal, which escapes the characters that could end the literal.
 */
#include "shell/menubar.h"

#include <optional>

#include "common/text.h"
#include "shell/caller.h"
#include "url/url.h"
#include "viewer/status.h"

namespace corvane::shell {

namespace {

void append_unit(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The byte checks of a path: one leading "/" (not "//") and no backslash.
bool is_own_path(std::string_view path) {
    // A URL parser takes "//name" as a host and, for http, a backslash as a slash, so either could
    // lead away from the viewer.
    return path.starts_with('/') && !path.starts_with("//") &&
           path.find('\\') == std::string_view::npos;
}

}  // namespace

Result<std::string> script_string_literal(std::string_view text) {
    if (!text::is_valid_utf8(text)) return fail("the text is not valid UTF-8");
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = text::decode_next(text, pos);
        if (c == U'"') {
            out += "\\\"";
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == U'<' || c == U'>' || c == U'&' || c >= 0x7F) {
            if (c > 0xFFFF) {
                const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
                append_unit(out, 0xD800 + (v >> 10));
                append_unit(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_unit(out, static_cast<std::uint32_t>(c));
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

Result<std::string> route_script(std::string_view path) {
    auto literal = script_string_literal(path);
    if (!literal) return fail(literal.error());
    return "(function (route) {"
           " if (typeof window.applyRouteFromUrl !== \"function\") {"
           " window.location.href = route; return; }"
           " window.history.pushState({}, \"\", route);"
           " window.dispatchEvent(new PopStateEvent(\"popstate\", { state: {} }));"
           " })(" +
           *literal + ")";
}

void hide_menubar_window(const fw::Window& window) {
    (void)window.hide();
    for (const auto& webview : window.webviews()) {
        (void)webview.eval(std::string(kMenubarHideScript));
    }
}

void menubar_hide(const fw::App& app) {
    if (const auto menubar = app.window("menubar")) hide_menubar_window(*menubar);
}

Status menubar_open(const fw::App& app, std::string_view path) {
    const auto viewer = clone_viewer_state(app);
    if (!viewer) return fail(std::string(kNotReadyYet));
    if (!is_own_path(path)) return fail(std::string(kOnlyOwnPages));
    const auto target = url::parse(path, &*viewer);
    if (!target || !at_viewer_origin(*target, *viewer)) return fail(std::string(kOnlyOwnPages));

    menubar_hide(app);
    const auto main = app.webview("main");
    if (!main) return fail(std::string(kMainWindowUnavailable));

    const auto shown = main->url();
    // A path such as "/?a=1" still has the pathname "/", so the loaded page can take it without a
    // reload; when the current address is unknown, the window navigates.
    const bool route_in_place = shown && at_viewer_origin(*shown, *viewer) &&
                                url::pathname(*shown) == "/" && url::pathname(*target) == "/";
    if (route_in_place) {
        auto script = route_script(path);
        if (!script) return fail(script.error());
        if (auto done = main->eval(std::move(*script)); !done) return fail(done.error());
    } else if (auto done = main->navigate(*target); !done) {
        return fail(done.error());
    }
    viewer::focus_main_window(app);
    return {};
}

}  // namespace corvane::shell
