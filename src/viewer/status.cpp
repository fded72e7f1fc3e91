#include "viewer/status.h"

#include <optional>
#include <utility>

#include "common/diagnostic.h"
#include "common/guarded.h"
#include "common/json.h"

namespace corvane::viewer {

namespace {

// Page updates handed to the main thread and not yet run there. Beyond the
// cap an update is not queued; the page is then brought up to date with the
// kept statuses once the main thread has run every queued update.
constexpr int kMaxPendingPageUpdates = 32;
struct PageUpdates {
    int pending = 0;
    bool skipped = false;
};

// The statuses a splash page that loads later must still show, as status
// objects: the latest error, and the latest status after it.
struct KeptStatus {
    std::optional<std::string> error;
    std::optional<std::string> after_error;
};

// One application's status pushes: what it keeps, and its page updates on
// their way to the main thread.
struct StatusRecord {
    Guarded<KeptStatus> kept;
    Guarded<PageUpdates> updates;
};

std::shared_ptr<StatusRecord> status_record_of(const fw::App& app) {
    if (auto record = app.state<StatusRecord>()) return record;
    // Two threads may race to make it; manage() keeps the first.
    (void)app.manage(std::make_shared<StatusRecord>());
    return app.state<StatusRecord>();
}

std::string status_script(const std::string& object) {
    return "window.__corvaneStatus && window.__corvaneStatus(" + object + ")";
}

}  // namespace

std::string status_object(std::string_view message, bool error) {
    std::string out = error ? R"({"error":true,"message":)" : R"({"error":false,"message":)";
    json::append_quoted(out, message);
    out += '}';
    return out;
}

void push_viewer_status(const fw::App& app, std::string_view message, bool error) {
    diagnose(message);

    std::string object = status_object(message, error);
    const auto record = status_record_of(app);
    if (record) {
        // A holder that failed left at worst an older status; the newest goes in.
        auto kept = record->kept.lock();
        if (error) {
            kept->error = object;
            kept->after_error.reset();
        } else {
            kept->after_error = object;
        }
    }

    const auto main = app.webview("main");
    if (!main) return;
    std::string script = status_script(object);
    if (app.is_main_thread()) {
        (void)main->eval(std::move(script));
        return;
    }
    if (!record) return;
    // From another thread the update waits for the main thread. A runtime
    // that floods its error output keeps every line on standard error, but
    // the page is only sent updates while few are waiting, so the main
    // thread's queue stays bounded; the last queued update then shows the
    // kept statuses, so that the page still ends on the latest.
    {
        auto updates = record->updates.lock();
        if (updates->pending >= kMaxPendingPageUpdates) {
            updates->skipped = true;
            return;
        }
        ++updates->pending;
    }
    const bool queued = app.run_on_main_thread([app, record, script = std::move(script)] {
        const auto page = app.webview("main");
        if (page) (void)page->eval(script);
        bool catch_up = false;
        {
            auto updates = record->updates.lock();
            --updates->pending;
            catch_up = updates->pending == 0 && std::exchange(updates->skipped, false);
        }
        if (page && catch_up) show_kept_status(*page);
    });
    if (!queued) --record->updates.lock()->pending;
}

void show_status(const fw::WebView& main, std::string_view message, bool error) {
    (void)main.eval(status_script(status_object(message, error)));
}

void show_kept_status(const fw::WebView& main) {
    const auto record = main.app().state<StatusRecord>();
    if (!record) return;
    KeptStatus kept = *record->kept.lock();
    for (const auto& object : {kept.error, kept.after_error}) {
        if (object) (void)main.eval(status_script(*object));
    }
}

void focus_main_window(const fw::App& app) {
    const auto main = app.window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
}

}  // namespace corvane::viewer
