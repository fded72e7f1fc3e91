/*
 * Runs the application on the GTK backend and gives a bench a moment to measure in, once a page
 * has finished loading. run_window_main stays in the event loop until the application ends, so a
 * bench does its work inside `loaded` and in the callbacks it starts from there. Typically it
 * looks up the native view with main_view and passes it to run_in_page, whose answer arrives later
 * on the same loop.
 */
#include "window_main_bench.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "config/application.h"
#include "framework/assets.h"
#include "framework/gtk/gtk_backend.h"

namespace corvane::bench {

void run_in_page(WebKitWebView* view, const std::string& body, PageDone done) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, void* data) {
            // Takes back ownership of the heap copy made at the call, so it is freed once the
            // callback has run.
            std::unique_ptr<PageDone> then(static_cast<PageDone*>(data));
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            // Stays empty when the script throws or returns something other than a number: 12 is
            // passed on, the string "12" is not.
            std::optional<double> number;
            if (value && jsc_value_is_number(value)) number = jsc_value_to_double(value);
            if (value) g_object_unref(value);
            (*then)(number);
        },
        new PageDone(std::move(done)));
}

WebKitWebView* main_view() {
    GList* toplevels = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        // The null check comes first because a std::string cannot be built from a null title.
        if (title && std::string(title) == "Corvane" && WEBKIT_IS_WEB_VIEW(child)) {
            found = WEBKIT_WEB_VIEW(child);
        }
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(toplevels);
    return found;
}

int run_window_main(const std::function<void(fw::Builder&)>& app,
                    const std::function<void(fw::WindowBuilder&)>& window,
                    const std::function<void(fw::App&)>& loaded) {
    auto backend = fw::gtk::GtkBackend::create(CORVANE_PAGE_EXTENSION_DIR);
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().c_str());
        return 1;
    }
    fw::Builder builder;
    builder.command_line({"bench"});
    if (app) app(builder);
    builder.setup([window](fw::App& running) -> Status {
        auto main = fw::WindowBuilder::from_config(running, running.config().windows.at(0));
        if (!main) return fail(main.error());
        if (window) window(*main);
        if (auto built = main->build(); !built) return fail(built.error());
        return {};
    });
    bool seen = false;
    // Empty until build has succeeded; the page handler refers to it and ignores loads that finish
    // earlier.
    std::optional<fw::App> running;
    builder.on_page_load([&](fw::WebView&, const fw::PageLoadPayload& payload) {
        if (payload.event != fw::PageLoadEvent::Finished || seen || !running) return;
        // Set before the call, so a page that `loaded` itself loads does not start it again.
        seen = true;
        loaded(*running);
    });
    auto built = builder.build(
        config::build_application_context(fw::embedded_assets(), fw::embedded_csp_hashes()),
        *backend);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    running = *built;
    built->run([](fw::App&, fw::RunEvent&) {});
    return 0;
}

}  // namespace corvane::bench
