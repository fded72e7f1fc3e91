#pragma once
// Quitting: a close request of window `main` (or an exit request without a
// code) asks the viewer what work is running and lets the viewer's page
// review it before the runtime child is stopped.
//
// app::QuitState's flags: `check_pending` is claimed by handle_quit_request
// and cleared when the check is abandoned, when its review could not run in
// the page, or when the page answers "cancel" or "background"; `quitting` is
// set once, by begin_viewer_shutdown; `quick_stop` follows the viewer's
// prepare answers and makes the stop leave a runtime that keeps work running.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "url/url.h"

namespace corvane::viewer {

inline constexpr std::string_view kStillStarting =
    "Corvane is still starting. Quit again once it opens so running work can be checked.";
// Said on standard error when an ending signal brings the review, for a
// terminal that shows nothing of the window.
inline constexpr std::string_view kReviewingInWindow =
    "Corvane is checking running work in its window before it quits.";
// Said (on standard error, and on the page where it can show statuses) when
// the review could not run in window main's page: the script did not run or
// threw, or the page had no page object to answer through. After a person's
// close, and after an ending signal, whose ending stays on.
inline constexpr std::string_view kCouldNotReview =
    "Corvane could not check running work in its window, so it kept running.";
inline constexpr std::string_view kCouldNotReviewOnSignal =
    "Corvane could not check running work in its window. Ask it to end once more to quit "
    "without the check.";
inline constexpr std::string_view kKeptRunningWhileLoading =
    "Corvane kept running because the viewer is still loading. Quit again once it opens so "
    "running work can be checked.";

// Stopping the runtime child: poll its end, kill it when it has not ended in
// time, or leave it running when the viewer keeps work.
inline constexpr std::chrono::milliseconds kStopPoll{50};
inline constexpr std::chrono::milliseconds kStopKillAfter{5000};
inline constexpr std::chrono::milliseconds kQuickStopAfter{1000};
// The review script's wait for a page that is still loading.
inline constexpr std::chrono::milliseconds kReviewFallback{15000};

// The time limit of every quit call to the viewer. The application uses the
// quit API's own limit; a test may manage a shorter one.
struct QuitCallLimit {
    std::chrono::milliseconds limit;
};
std::chrono::milliseconds quit_call_limit(const fw::App& app);

// One quit call with the application's desktop token and limit.
Result<Json> call_quit_api(const fw::App& app,
                           const std::optional<std::vector<std::string>>& work_ids,
                           const url::Url& viewer);

// The script evaluated in window `main` when the page has to review the
// running work: it calls the page's window.__corvaneRequestQuit, or, on a
// page without one (the splash page, a page that never finished loading),
// answers "cancel" itself and tells the person why Corvane kept running.
// Run on a page that is ready, it throws (so the run fails) when the hook
// throws, or when the page has neither the hook nor the page object to
// answer through; on a page still loading it waits, and what goes wrong
// then stays in the page (the check waits for an answer, as for a review
// that never answers).
std::string quit_review_script();

// Who asked to quit: the person (the close button, the last window gone) or
// an ending signal (a terminal's Ctrl-C, its hang-up, a termination request).
enum class QuitAsker { Person, EndingSignal };

// Main thread: what a close request of window `main`, or an exit request
// without a code, does. While the viewer is still starting the answer says
// so and the ending that a signal began stays on: another ending signal ends
// the program at once, until the viewer's address is known
// (navigate_viewer ends it then).
void handle_quit_request(const fw::App& app, QuitAsker asker = QuitAsker::Person);

// The quit check (a task): asks the viewer, then shuts down or hands the
// decision to the page (saying so on standard error, once the review ran,
// when a signal asked). A review that could not run ends the check without
// declining the ending: one line on standard error and a status on the page
// say so, and the next ending signal ends the program at once, as while the
// viewer is still starting.
void run_quit_review(const fw::WeakApp& app, const url::Url& viewer,
                     QuitAsker asker = QuitAsker::Person);

// Sets `quitting` and starts the task that stops the runtime child and ends
// the loop with code 0. Returns at once; a second call does nothing.
void begin_viewer_shutdown(const fw::App& app);

// Takes the runtime child out of app::ServerProcess, closes its standard
// input (the runtime's signal to stop), and waits for it to end, polling
// every 50 ms: killed after 5 s, or, with `quick_stop` set, left running
// after 1 s; with `stop_now` set (also while another stop waits), killed
// with its process group 1 s after its stop began. Holds app::ServerProcess
// meanwhile.
void stop_viewer_child(const fw::App& app);

// The program ends at once (told to end again while ending): sets
// `stop_now`, so that a stop under way kills the runtime within 1 s, then
// stops it as stop_viewer_child does.
void stop_viewer_child_now(const fw::App& app);

// True while a runtime child exists and has not exited, and whenever
// app::ServerProcess is held by another thread. Never waits for the lock.
bool is_viewer_child_running(const fw::App& app);

// A quit check whose review went to a page that has ended counts as not
// answered: the next close asks afresh.
void forget_quit_check(const fw::App& app);

// Unminimises, shows and focuses window `main` when it exists.
void raise_main_window(const fw::App& app);

}  // namespace corvane::viewer
