#include "viewer/status.h"

#include <cstdio>

namespace corvane::viewer {

namespace {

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
    (void)main->eval("window.__corvaneStatus && window.__corvaneStatus(" +
                     status_object(message, error) + ")");
}

void focus_main_window(const fw::App& app) {
    const auto main = app.window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
}

}  // namespace corvane::viewer
