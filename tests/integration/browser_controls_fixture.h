#pragma once
// The shell's command handler on the headless backend with windows `main`
// (showing the viewer address) and `browser` (showing "/browser"), for tests
// that call the built-in browser's controls as those pages do and read the
// state records pushed to them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "framework/app.h"
#include "support/headless_backend.h"

namespace corvane::test {

inline constexpr const char* kControlsViewer = "http://127.0.0.1:7824/?token=t0k";
inline constexpr const char* kControlsBrowserPage = "http://127.0.0.1:7824/browser";

// "ok <json>", "error <json text>" or "no answer".
std::string show(const std::optional<Answer>& answer);
std::string error(std::string_view text);

class BrowserControlsFixture : public testing::Test {
protected:
    // Builds and runs the app; `shared_` is managed only `with_browser`.
    void start(bool with_browser);

    void show_page(std::string_view webview, std::string_view page);
    // Calls `browser_chrome` with `request` from the page in `webview`.
    std::string control(Json request, std::string_view webview = "main");
    // The records window `webview` has received, oldest first.
    std::vector<Json> pushed(std::string_view webview);
    // Blocks the main thread until the returned promise is set.
    std::promise<void> hold_main_thread();

    std::shared_ptr<app::ViewerState> viewer_ = std::make_shared<app::ViewerState>();
    std::shared_ptr<browser::BrowserShared> shared_;  // set before start()
    std::shared_ptr<HeadlessBackend> backend_ = std::make_shared<HeadlessBackend>();
    std::optional<fw::App> app_;
    std::optional<HeadlessRun> run_;
};

}  // namespace corvane::test
