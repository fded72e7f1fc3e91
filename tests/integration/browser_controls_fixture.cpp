/*
 * Boots the shell's command handler on a headless backend and lets a test call controls as a page
 * would, read the pushed state records and stall the main thread. start() has to run first: it
 * builds the app, begins the run and loads the two pages that later calls come from. pushed() lets
 * the main loop go idle before it reads, so a push scheduled earlier is counted.
 */
#include "integration/browser_controls_fixture.h"

#include "browser/model/push.h"
#include "framework/builder.h"
#include "shell/commands.h"
#include "support/framework_helpers.h"

namespace corvane::test {

std::string show(const std::optional<Answer>& answer) {
    if (!answer) return "no answer";
    return (answer->ok ? "ok " : "error ") + answer->value.dump();
}

std::string error(std::string_view text) { return "error " + Json(text).dump(); }

void BrowserControlsFixture::start(bool with_browser) {
    fw::Builder builder;
    builder.command_line({"corvane-desktop"}).invoke_handler(shell::dispatch_ipc_command);
    builder.manage(viewer_);
    if (with_browser) builder.manage(shared_);
    auto built = builder.build(
        context_with({window_config("main"), window_config("browser")},
                     grant({"browser_chrome", "browser_open"}, {"main", "browser"})),
        backend_);
    ASSERT_TRUE(built) << built.error();
    app_.emplace(*built);
    // shared_ is dereferenced even when with_browser is false, so it must be set in both modes.
    shared_->model->listeners.lock()->push_back(browser::browser_state_listener(app_->weak()));
    run_.emplace(*app_, backend_);
    viewer_->fields.lock()->viewer_url = address(kControlsViewer);
    show_page("main", kControlsViewer);
    show_page("browser", kControlsBrowserPage);
}

void BrowserControlsFixture::show_page(std::string_view webview, std::string_view page) {
    ASSERT_TRUE(backend_->page_navigates(webview, address(page))) << page;
}

std::string BrowserControlsFixture::control(Json request, std::string_view webview) {
    return show(backend_->page_invokes(webview, "browser_chrome", Json{{"request", request}}));
}

std::vector<Json> BrowserControlsFixture::pushed(std::string_view webview) {
    backend_->run_until_idle();
    std::vector<Json> records;
    const auto state = backend_->webview(webview);
    for (const auto& event : state->events) {
        if (event.name == browser::kBrowserStateEvent) records.push_back(event.payload);
    }
    return records;
}

std::promise<void> BrowserControlsFixture::hold_main_thread() {
    std::promise<void> release;
    auto holding = std::make_shared<std::promise<void>>();
    auto held = holding->get_future();
    // The shared future and the shared_ptr keep the lambda copyable, which a captured std::promise
    // would not.
    app_->run_on_main_thread([released = release.get_future().share(), holding] {
        holding->set_value();
        released.wait();
    });
    // Returns once the task occupies the main thread; otherwise work the caller schedules next
    // could run ahead of the block.
    held.wait();
    return release;
}

}  // namespace corvane::test
