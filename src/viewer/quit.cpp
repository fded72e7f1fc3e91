#include "viewer/quit.h"

#include <memory>
#include <string>
#include <thread>

#include "common/diagnostic.h"
#include "app/state.h"
#include "viewer/quit_api.h"
#include "viewer/status.h"

namespace corvane::viewer {

namespace {

using Clock = std::chrono::steady_clock;

// The review script; @KEPT@ and @WAIT@ are filled in once. On a page that
// is ready it reviews at once, so that what it throws (the page's hook
// throwing, or no page object to answer through) fails the script's run and
// the check hears of it.
constexpr std::string_view kReviewScript = R"js((function () {
  var started = false;
  var fallback = null;
  function review() {
    if (started) return;
    started = true;
    if (fallback !== null) clearTimeout(fallback);
    if (typeof window.__corvaneRequestQuit === "function") {
      window.__corvaneRequestQuit();
      return;
    }
    var shell = window.__CORVANE_SHELL__;
    if (!shell || !shell.core || typeof shell.core.invoke !== "function") {
      throw new Error("the page has no page object to answer the quit review");
    }
    Promise.resolve()
      .then(function () {
        return shell.core.invoke("desktop_quit_decision", { decision: "cancel", workIds: [] });
      })
      .catch(function () {});
    if (typeof window.__corvaneStatus === "function") {
      window.__corvaneStatus({ message: @KEPT@, error: false });
    }
  }
  if (typeof window.__corvaneRequestQuit === "function" || document.readyState === "complete") {
    review();
  } else {
    window.addEventListener("load", review, { once: true });
    fallback = setTimeout(review, @WAIT@);
  }
})();)js";

std::string fill(std::string text, std::string_view mark, std::string_view value) {
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

// A check that got no answer is over, as a declined one is: the next close
// or ending signal asks afresh.
void abandon_check(const fw::App& app) {
    if (const auto quit = app.state<app::QuitState>()) quit->check_pending = false;
    app.ending_declined();
}

// The review could not run in the page: the check is over without an
// answer, and nothing is declined, so that an ending a signal began stays
// on and the next ending signal ends the program at once (as while the
// viewer is still starting). A check that is no longer pending (the page's
// end forgot it first) is left as it is.
void could_not_review(const fw::App& app, QuitAsker asker) {
    const auto quit = app.state<app::QuitState>();
    if (!quit || !quit->check_pending.exchange(false)) return;
    const std::string_view message =
        asker == QuitAsker::EndingSignal ? kCouldNotReviewOnSignal : kCouldNotReview;
    diagnose(message);
    if (const auto page = app.webview("main")) show_status(*page, message, true);
}

// Ends the child taken out of app::ServerProcess while `slot` still holds it.
// `now` may be raised by another thread while this one waits.
void end_child(app::ViewerChild child, bool quick, const std::atomic<bool>* now) {
    child.stdin_pipe.reset();
    const auto start = Clock::now();
    while (true) {
        const auto ended = child.process.try_wait();
        if (!ended || ended->has_value()) break;
        const auto elapsed = Clock::now() - start;
        const bool at_once = now && now->load();
        if (quick && !at_once && elapsed >= kQuickStopAfter) {
            // The runtime keeps its work running: let go of it without
            // waiting (it is reaped in the background when it ends).
            return;
        }
        if (elapsed >= (at_once ? kQuickStopAfter : kStopKillAfter)) {
            (void)child.process.kill();
            break;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    (void)child.process.wait();
}

void stop_child(const std::shared_ptr<app::ServerProcess>& server, bool quick,
                const std::shared_ptr<app::QuitState>& quit) {
    if (!server) return;
    auto slot = server->child.lock();
    if (slot.broken() || !slot->has_value()) return;
    app::ViewerChild child = std::move(**slot);
    slot->reset();
    end_child(std::move(child), quick, quit ? &quit->stop_now : nullptr);
}

bool quick_stop(const fw::App& app) {
    const auto quit = app.state<app::QuitState>();
    return quit && quit->quick_stop;
}

enum class Outcome { Quit, Review, Error };

}  // namespace

std::chrono::milliseconds quit_call_limit(const fw::App& app) {
    const auto limit = app.state<QuitCallLimit>();
    return limit ? limit->limit : kQuitCallLimit;
}

Result<Json> call_quit_api(const fw::App& app,
                           const std::optional<std::vector<std::string>>& work_ids,
                           const url::Url& viewer) {
    const auto update = app.state<app::UpdateState>();
    return call_viewer_quit_api(work_ids, quit_call_limit(app),
                                update ? update->desktop_token : std::string(), viewer);
}

std::string quit_review_script() {
    static const std::string script =
        fill(fill(std::string(kReviewScript), "@KEPT@",
                  json::dump(Json(std::string(kKeptRunningWhileLoading)))),
             "@WAIT@", std::to_string(kReviewFallback.count()));
    return script;
}

void handle_quit_request(const fw::App& app, QuitAsker asker) {
    std::optional<url::Url> address;
    if (const auto viewer = app.state<app::ViewerState>()) {
        auto fields = viewer->fields.lock();
        if (fields.broken()) return;
        address = fields->viewer_url;
    }
    const auto quit = app.state<app::QuitState>();
    if (!quit) return;
    const auto update = app.state<app::UpdateState>();
    const bool installing = update && update->installing;
    const bool child_running = is_viewer_child_running(app);

    if (quit->quitting) return;
    if (quit->check_pending || installing) return raise_main_window(app);
    if (!address) {
        if (!child_running) return begin_viewer_shutdown(app);
        // The status goes to standard error too (every status does), for a
        // page that cannot show it yet. An ending a signal began stays on
        // (nothing is declined): a start that never opens still ends at the
        // next signal.
        raise_main_window(app);
        push_viewer_status(app, kStillStarting, false);
        return;
    }
    if (quit->check_pending.exchange(true)) return raise_main_window(app);
    raise_main_window(app);
    // The check waits for the viewer: it runs on the blocking pool, and holds
    // the application only while it uses it.
    app.runtime().spawn_blocking([weak = app.weak(), viewer = std::move(*address), asker] {
        run_quit_review(weak, viewer, asker);
    });
}

void run_quit_review(const fw::WeakApp& weak, const url::Url& viewer, QuitAsker asker) {
    std::shared_ptr<app::QuitState> quit;
    std::string token;
    std::chrono::milliseconds limit{};
    {
        const auto app = weak.lock();
        if (!app) return;
        quit = app->state<app::QuitState>();
        const auto update = app->state<app::UpdateState>();
        if (update) token = update->desktop_token;
        limit = quit_call_limit(*app);
    }

    Outcome outcome = Outcome::Error;
    if (const auto status = call_viewer_quit_api(std::nullopt, limit, token, viewer)) {
        outcome = Outcome::Review;
        if (status_is_idle(*status)) {
            const auto prepared =
                call_viewer_quit_api(std::vector<std::string>{}, limit, token, viewer);
            if (!prepared) {
                outcome = Outcome::Error;
            } else {
                if (quit) quit->quick_stop = prepare_keeps_work(*prepared);
                if (prepare_is_ready(*prepared)) outcome = Outcome::Quit;
            }
        }
    }

    const auto app = weak.lock();
    if (!app) return;
    if (outcome == Outcome::Quit || (outcome == Outcome::Error && !is_viewer_child_running(*app))) {
        return begin_viewer_shutdown(*app);
    }
    // The page decides: window work and script evaluation happen on the main
    // thread, where a failed evaluation is known.
    const bool queued = app->run_on_main_thread([weak, asker] {
        const auto held = weak.lock();
        if (!held) return;
        raise_main_window(*held);
        const auto page = held->webview("main");
        // A run that failed is looked at after what the main thread is doing
        // now: a page whose process ended drops the scripts it held before
        // it tells the application, which forgets the check (a review lost
        // with its page asks afresh).
        const auto ran = [weak, asker](const Status& done) {
            const auto again = weak.lock();
            if (!again) return;
            if (done) {
                if (asker == QuitAsker::EndingSignal) diagnose(kReviewingInWindow);
                return;
            }
            (void)again->run_on_main_thread([weak, asker] {
                if (const auto later = weak.lock()) could_not_review(*later, asker);
            });
        };
        if (!held->window("main") || !page || !page->eval(quit_review_script(), ran)) {
            could_not_review(*held, asker);
        }
    });
    if (!queued) abandon_check(*app);
}

void begin_viewer_shutdown(const fw::App& app) {
    const auto quit = app.state<app::QuitState>();
    if (quit && quit->quitting.exchange(true)) return;
    app.runtime().spawn_blocking([weak = app.weak()] {
        std::shared_ptr<app::ServerProcess> server;
        std::shared_ptr<app::QuitState> progress;
        bool quick = false;
        {
            const auto held = weak.lock();
            if (!held) return;
            server = held->state<app::ServerProcess>();
            progress = held->state<app::QuitState>();
            quick = quick_stop(*held);
        }
        stop_child(server, quick, progress);
        if (const auto held = weak.lock()) held->exit(0);
    });
}

void stop_viewer_child(const fw::App& app) {
    const bool quick = quick_stop(app);
    stop_child(app.state<app::ServerProcess>(), quick, app.state<app::QuitState>());
}

void stop_viewer_child_now(const fw::App& app) {
    const auto quit = app.state<app::QuitState>();
    if (quit) quit->stop_now = true;
    stop_child(app.state<app::ServerProcess>(), false, quit);
}

bool is_viewer_child_running(const fw::App& app) {
    const auto server = app.state<app::ServerProcess>();
    if (!server) return false;
    auto slot = server->child.try_lock();
    if (!slot) return true;
    if (!(*slot)->has_value()) return false;
    const auto ended = (**slot)->process.try_wait();
    return !ended || !ended->has_value();
}

void forget_quit_check(const fw::App& app) { abandon_check(app); }

void raise_main_window(const fw::App& app) {
    const auto main = app.window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->focus();
}

}  // namespace corvane::viewer
