#include "viewer/status.h"

#include <atomic>
#include <cstdio>

namespace corvane::viewer {

namespace {

constexpr int kMaxPendingPageUpdates = 32;
std::atomic<int> pending_page_updates{0};

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

std::string status_object(std::string_view message, bool error) {
    std::string out = error ? R"({"error":true,"message":")" : R"({"error":false,"message":")";
    append_escaped(out, message);
    out += "\"}";
    return out;
}

void push_viewer_status(const fw::App& app, std::string_view message, bool error) {
    std::string line = "[corvane-desktop] ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);

    const auto main = app.webview("main");
    if (!main) return;
    std::string script =
        "window.__corvaneStatus && window.__corvaneStatus(" + status_object(message, error) + ")";
    if (app.is_main_thread()) {
        (void)main->eval(std::move(script));
        return;
    }
    // From another thread the update waits for the main thread. A runtime
    // that floods its error output keeps every line on standard error, but
    // the page is only sent updates while few are waiting, so the main
    // thread's queue stays bounded.
    if (pending_page_updates.fetch_add(1) >= kMaxPendingPageUpdates) {
        pending_page_updates.fetch_sub(1);
        return;
    }
    const bool queued = app.run_on_main_thread([app, script = std::move(script)] {
        pending_page_updates.fetch_sub(1);
        if (const auto page = app.webview("main")) (void)page->eval(script);
    });
    if (!queued) pending_page_updates.fetch_sub(1);
}

void focus_main_window(const fw::App& app) {
    const auto main = app.window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
}

}  // namespace corvane::viewer
