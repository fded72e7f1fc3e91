/*
 * Plays a windowing backend in memory: a task queue stands in for the event loop, and maps of
 * records stand in for windows and web views. Calls from any thread lock one mutex to touch the
 * queue, the loop flags and the maps, and one condition variable announces changes to the loop and
 * to waiters. The mutex is not recursive, so it is released before application callbacks and
 * queued tasks run, since these call back in. Page loads and script answers go through the queue,
 * while simulated user actions use on_main, which blocks until the main thread has done the work.
 */
#include "support/headless_backend.h"

#include <chrono>
#include <future>

namespace corvane::test {

namespace {

// How long a test waits for the main thread before it gives up; only a hang
// ever reaches it.
constexpr auto kHangGuard = std::chrono::seconds(30);

std::string no_window(std::string_view label) {
    return "headless: no window " + std::string(label);
}

std::string no_webview(std::string_view label) {
    return "headless: no web view " + std::string(label);
}

}  // namespace

// The constructing thread counts as the main thread only until run() names its own caller.
HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

// The returned shared pointer keeps the sink alive for the length of the caller's use. It is null
// before attach() and once the application has let the sink go, so callers test it each time. It
// takes the mutex, so it must not be called with the mutex held.
std::shared_ptr<fw::BackendEvents> HeadlessBackend::events() const {
    std::lock_guard lock(mutex_);
    return events_.lock();
}

// ---- the loop ----

Status HeadlessBackend::attach(std::weak_ptr<fw::BackendEvents> events,
                               std::shared_ptr<const fw::ApplicationContext>) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
    return {};
}

void HeadlessBackend::run(fw::Task on_ready) {
    {
        std::lock_guard lock(mutex_);
        main_thread_ = std::this_thread::get_id();
        running_ = true;
    }
    // Runs without the lock because setup creates windows, which locks and posts. Tasks posted
    // here stay queued until the loop below starts.
    on_ready();
    std::unique_lock lock(mutex_);
    ready_ = true;
    changed_.notify_all();
    while (true) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // Quit is tested before the queue, so tasks still waiting are dropped: with three queued
        // and the first calling quit(), the other two never run.
        if (quit_) break;
        fw::Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures while the mutex is still free, since their destructors may
        // call back into the backend.
        task = nullptr;
        lock.lock();
        ++progress_;
        changed_.notify_all();
    }
    ended_ = true;
    running_ = false;
    // The leftover tasks are moved out under the lock but destroyed after it is released, for the
    // same reason as in the loop. Destroying them also breaks promises they hold, which wakes a
    // caller waiting on the future.
    auto dropped = std::move(queue_);
    queue_.clear();
    changed_.notify_all();
    lock.unlock();
    dropped.clear();
}

// Only raises a flag; the task now running finishes first. Calling it again, or after the loop has
// ended, does no harm.
void HeadlessBackend::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
}

void HeadlessBackend::ending_declined() {
    // Posted rather than set here, so that ending_ is touched on the main thread alone and the
    // reset comes after the task now running.
    post([this] { ending_ = false; });
}

// True means queued, not that the task will run: one posted between quit() and the end of the loop
// is accepted and then dropped. Before run() starts, tasks simply collect.
bool HeadlessBackend::post(fw::Task task) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    changed_.notify_all();
    return true;
}

bool HeadlessBackend::is_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

bool HeadlessBackend::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool HeadlessBackend::on_main(std::function<void()> fn) {
    bool direct = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        // Queueing and waiting on the main thread would block the very thread that must run the
        // task, and with no loop running nothing would take it, so both cases call fn directly.
        direct = std::this_thread::get_id() == main_thread_ || !running_;
    }
    if (direct) {
        fn();
        return true;
    }
    // Shared with the task, because the task object can outlive this call when the loop ends and
    // drops it.
    auto done = std::make_shared<bool>(false);
    const bool posted = post([this, fn = std::move(fn), done] {
        fn();
        // The flag is set under the mutex that the waiter holds while testing it, so the wake-up
        // cannot be missed. The loop notifies after the task returns.
        std::lock_guard lock(mutex_);
        *done = true;
    });
    if (!posted) return false;
    std::unique_lock lock(mutex_);
    // The loop thread sets ended_ between tasks, never during one, so fn cannot be running or
    // start later once this wait returns. That is what lets callers capture their locals by
    // reference.
    changed_.wait(lock, [&] { return *done || ended_; });
    return *done;
}

// Each round queues an empty task behind the present work and waits for it. If that work posted
// more, the queue is not empty and another round follows; the limit stops a task that keeps
// reposting itself from holding the test forever. Meant for threads other than the main one, where
// the empty task really waits its turn.
void HeadlessBackend::run_until_idle() {
    for (int round = 0; round < 10000; ++round) {
        if (!on_main([] {})) return;
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
    }
}

bool HeadlessBackend::wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (true) {
        // Called without the mutex, since a condition will often use window() or webview(), which
        // lock it.
        if (condition()) return true;
        std::unique_lock lock(mutex_);
        if (ended_) {
            lock.unlock();
            // One last check, because the final task may have made the condition true after the
            // test above.
            return condition();
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Woken by each main-thread task; the slice also covers work that
        // finishes on other threads without touching the main thread.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void HeadlessBackend::wait_ready() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || ended_; });
}

// ---- windows ----

Status HeadlessBackend::create_window(const fw::WindowSpec& spec) {
    {
        std::lock_guard lock(mutex_);
        if (windows_.contains(spec.config.label)) {
            return fail("headless: window " + spec.config.label + " exists");
        }
        HeadlessWindowState window;
        window.config = spec.config;
        window.webview = spec.webview_label;
        window.visible = spec.config.visible;
        // A window created hidden never starts focused, even when its configuration asks for
        // focus.
        window.focused = spec.config.visible && spec.config.focus;
        window.theme = spec.config.theme;
        window.background = spec.config.background_color;
        windows_.emplace(spec.config.label, std::move(window));
        HeadlessWebViewState webview;
        webview.window = spec.config.label;
        webviews_.emplace(spec.webview_label, std::move(webview));
    }
    const std::string webview = spec.webview_label;
    const url::Url target = spec.url;
    // The load waits its turn in the queue, so creation returns before the navigation hook is
    // asked, and the web view has no address until then. The label and address are copied because
    // spec may be gone by that time.
    post([this, webview, target] { load(webview, target); });
    return {};
}

Status HeadlessBackend::window_op(std::string_view label, fw::WindowOp op) {
    std::unique_lock lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    auto& window = it->second;
    switch (op) {
        case fw::WindowOp::Show:
            window.visible = true;
            break;
        case fw::WindowOp::Hide:
            window.visible = false;
            window.focused = false;
            break;
        case fw::WindowOp::Minimize:
            window.minimized = true;
            window.focused = false;
            break;
        case fw::WindowOp::Unminimize:
            window.minimized = false;
            break;
        case fw::WindowOp::Maximize:
            window.maximized = true;
            break;
        case fw::WindowOp::Unmaximize:
            window.maximized = false;
            break;
        case fw::WindowOp::ToggleMaximize:
            window.maximized = !window.maximized;
            break;
        case fw::WindowOp::Focus:
            // Clears every window, this one included, before setting the one flag, so at most one
            // window is focused afterwards.
            for (auto& [other_label, other] : windows_) other.focused = false;
            window.focused = true;
            break;
        case fw::WindowOp::StartDragging:
            ++window.drags;
            break;
        case fw::WindowOp::Destroy: {
            // Copied before the erase, because label may view a string that the erased record
            // owns.
            const std::string name(label);
            webviews_.erase(window.webview);
            windows_.erase(it);
            // events() locks the mutex itself, and the handler may query windows. By then both
            // records are gone, so it sees the window as already destroyed.
            lock.unlock();
            if (auto sink = events()) sink->window_destroyed(name);
            break;
        }
    }
    return {};
}

Status HeadlessBackend::start_resize_dragging(std::string_view label,
                                              fw::ResizeDirection direction) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    it->second.resize_drags.push_back(direction);
    return {};
}

Status HeadlessBackend::set_theme(std::string_view label, std::optional<fw::Theme> theme) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    it->second.theme = theme;
    return {};
}

Status HeadlessBackend::set_background_color(std::string_view label,
                                             std::optional<fw::Rgba> color) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    it->second.background = color;
    return {};
}

Result<bool> HeadlessBackend::window_query(std::string_view label, fw::WindowQuery query) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    switch (query) {
        case fw::WindowQuery::Focused:
            return it->second.focused;
        case fw::WindowQuery::Visible:
            return it->second.visible;
        case fw::WindowQuery::Minimized:
            return it->second.minimized;
        case fw::WindowQuery::Maximized:
            return it->second.maximized;
    }
    return false;
}

// ---- web views ----

Result<url::Url> HeadlessBackend::webview_url(std::string_view label) {
    std::lock_guard lock(mutex_);
    // An error set by fail_url wins over everything else, even for a label with no web view.
    if (const auto error = url_errors_.find(label); error != url_errors_.end()) {
        return fail(error->second);
    }
    const auto it = webviews_.find(label);
    if (it == webviews_.end()) return fail(no_webview(label));
    if (!it->second.url) return fail("headless: web view " + std::string(label) + " shows no page");
    return *it->second.url;
}

// Must be called without the mutex, as the hook may use the backend. False means no sink, a
// refusal by the hook, or a web view that has vanished.
bool HeadlessBackend::load(const std::string& webview, const url::Url& target) {
    auto sink = events();
    if (!sink) return false;
    // Nothing overtakes a navigation here: what follows it runs at once.
    const fw::NavigationAnswer answer = sink->navigation_requested(webview, target);
    // Runs whether or not the navigation was allowed, and before the address changes.
    if (answer.then) answer.then();
    if (!answer.proceed) return false;
    {
        std::lock_guard lock(mutex_);
        // Looked up only now, because the hook or its follow-up may have destroyed the window.
        const auto it = webviews_.find(webview);
        if (it == webviews_.end()) return false;
        it->second.url = target;
    }
    // Sent after the address is stored, so a handler that asks for the web view's address already
    // gets the new one.
    sink->page_load(webview, fw::PageLoadPayload{target, fw::PageLoadEvent::Started});
    sink->page_load(webview, fw::PageLoadPayload{target, fw::PageLoadEvent::Finished});
    return true;
}

// Success means only that the web view exists now. A later refusal by the hook is not reported to
// the caller.
Status HeadlessBackend::navigate(std::string_view label, const url::Url& target) {
    {
        std::lock_guard lock(mutex_);
        if (!webviews_.contains(label)) return fail(no_webview(label));
    }
    post([this, webview = std::string(label), target] { load(webview, target); });
    return {};
}

Status HeadlessBackend::eval(std::string_view label, const std::string& script,
                             fw::ScriptDone done) {
    std::optional<std::string> thrown;
    {
        std::lock_guard lock(mutex_);
        if (const auto error = eval_errors_.find(label); error != eval_errors_.end()) {
            // A refused script is neither recorded nor answered: done is not called. An error from
            // scripts_throw differs, as the script is recorded, eval succeeds and done receives
            // the failure.
            return fail(error->second);
        }
        const auto it = webviews_.find(label);
        if (it == webviews_.end()) return fail(no_webview(label));
        it->second.scripts.push_back(script);
        if (const auto error = script_throws_.find(label); error != script_throws_.end()) {
            thrown = error->second;
        }
    }
    // The headless page runs nothing: every script it takes has run, or
    // threw when the test says so.
    if (done) {
        post([done = std::move(done), thrown = std::move(thrown)] {
            if (thrown) return done(fail(*thrown));
            done({});
        });
    }
    return {};
}

Status HeadlessBackend::emit(std::string_view label, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    const auto it = webviews_.find(label);
    if (it == webviews_.end()) return fail(no_webview(label));
    it->second.events.push_back({std::string(event), payload});
    return {};
}

Status HeadlessBackend::emit_text(std::string_view label, std::string_view event,
                                  const std::string& payload_text) {
    // Text that does not parse is recorded as a null payload instead of failing the call.
    return emit(label, event, json::parse(payload_text).value_or(Json(nullptr)));
}

Status HeadlessBackend::print(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto it = webviews_.find(label);
    if (it == webviews_.end()) return fail(no_webview(label));
    ++it->second.prints;
    return {};
}

// ---- simulation ----

bool HeadlessBackend::page_navigates(std::string_view webview, const url::Url& target) {
    bool loaded = false;
    // Stays false when the loop has ended, since the task then never runs.
    on_main([&] { loaded = load(std::string(webview), target); });
    return loaded;
}

fw::NewWindowAnswer HeadlessBackend::page_opens_window(std::string_view webview,
                                                       const url::Url& target,
                                                       fw::NewWindowFeatures features) {
    auto answer = fw::NewWindowAnswer::Deny;
    on_main([&] {
        if (auto sink = events()) answer = sink->new_window_requested(webview, target, features);
    });
    return answer;
}

bool HeadlessBackend::page_downloads(std::string_view webview, fw::DownloadEvent& event) {
    bool allowed = false;
    on_main([&] {
        // The handler edits the caller's own event, and on_main waits, so the changes are in place
        // on return.
        if (auto sink = events()) allowed = sink->download(webview, event);
    });
    return allowed;
}

std::optional<Answer> HeadlessBackend::page_invokes(std::string_view webview, std::string command,
                                                    fw::Payload payload,
                                                    std::optional<url::Url> url) {
    std::promise<Answer> promise;
    auto answer = promise.get_future();
    // A promise can only be moved, so it is held through a shared pointer to make the reply
    // copyable. It also keeps the promise valid for an answer that comes after the wait below has
    // given up. A second reply would throw.
    auto reply = [promise = std::make_shared<std::promise<Answer>>(std::move(promise))](
                     bool ok, Json value) {
        promise->set_value(Answer{ok, std::move(value)});
    };
    fw::IpcRequest request{std::string(webview), std::move(command), std::move(payload),
                           std::move(url)};
    const bool ran = on_main([&] {
        auto sink = events();
        if (!sink) return;
        if (!request.url) {
            std::lock_guard lock(mutex_);
            if (const auto it = webviews_.find(request.webview_label); it != webviews_.end()) {
                // Stays empty if the web view has not loaded a page yet. The lock ends with this
                // block, before the command runs.
                request.url = it->second.url;
            }
        }
        sink->invoke(std::move(request), std::move(reply));
    });
    if (!ran) return std::nullopt;
    // Commands may answer after invoke returns. One that needs a later main-thread task can only
    // answer if this wait happens on another thread.
    if (answer.wait_for(kHangGuard) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the answer was dropped with the loop
    }
}

void HeadlessBackend::person_closes(std::string_view window) {
    on_main([&] {
        auto sink = events();
        // Number 0 marks a close without a signal. The window goes only if the application agrees.
        if (sink && sink->close_requested(window, 0)) (void)window_op(window, fw::WindowOp::Destroy);
    });
}

void HeadlessBackend::ending_signal_arrives(int number) {
    on_main([&] {
        auto sink = events();
        if (!sink) return;
        // A second signal 15 during an ending gives exit code 128 + 15 = 143.
        if (ending_) return sink->end_now(128 + number);
        // A copy of the labels, so destroying windows in the loop below does not disturb the
        // iteration.
        const auto labels = window_labels();
        if (labels.empty()) return sink->end_now(128 + number);
        ending_ = true;
        for (const auto& label : labels) {
            if (sink->close_requested(label, number)) (void)window_op(label, fw::WindowOp::Destroy);
        }
    });
}

void HeadlessBackend::person_focuses(std::string_view window, bool focused) {
    on_main([&] {
        {
            std::lock_guard lock(mutex_);
            const auto it = windows_.find(window);
            // An unknown window changes nothing and sends no event. Other windows keep their focus
            // flags, unlike with WindowOp::Focus.
            if (it == windows_.end()) return;
            it->second.focused = focused;
        }
        if (auto sink = events()) sink->window_focus_changed(window, focused);
    });
}

namespace {

// Sets the error a web view's calls of one kind fail with, or clears it.
void set_error(std::map<std::string, std::string, std::less<>>& errors, std::string_view webview,
               std::optional<std::string> error) {
    if (error) {
        errors.insert_or_assign(std::string(webview), std::move(*error));
    } else {
        errors.erase(std::string(webview));
    }
}

}  // namespace

// The label is not checked, so an error can be set before the web view exists, and it stays until
// cleared with an empty optional.
void HeadlessBackend::fail_url(std::string_view webview, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    set_error(url_errors_, webview, std::move(error));
}

void HeadlessBackend::fail_eval(std::string_view webview, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    set_error(eval_errors_, webview, std::move(error));
}

void HeadlessBackend::scripts_throw(std::string_view webview, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    set_error(script_throws_, webview, std::move(error));
}

// ---- observation ----

std::optional<HeadlessWindowState> HeadlessBackend::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<HeadlessWebViewState> HeadlessBackend::webview(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto it = webviews_.find(label);
    if (it == webviews_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The map keeps labels sorted, so an ending signal asks "about" before "main", whatever their
    // order of creation.
    for (const auto& [label, window] : windows_) out.push_back(label);
    return out;
}

// ---- HeadlessRun ----

HeadlessRun::HeadlessRun(fw::App app, std::shared_ptr<HeadlessBackend> backend,
                         fw::RunCallback callback)
    : backend_(std::move(backend)) {
    // Started in the body, after all members are initialised, so the thread's write to exit_code_
    // cannot be overwritten by its initial -1.
    thread_ = std::thread([this, app, callback = std::move(callback)]() mutable {
        exit_code_ = app.run(std::move(callback));
    });
    backend_->wait_ready();
    backend_->run_until_idle();
}

HeadlessRun::~HeadlessRun() {
    if (joined_) return;
    // Must come before the join, which would otherwise wait for a loop that nothing ends.
    backend_->quit();
    thread_.join();
}

// Does not ask the loop to quit, so something else must end it. The exit code is read after the
// join, which makes the thread's write visible without a lock; later calls return the same code.
int HeadlessRun::join() {
    if (!joined_) {
        thread_.join();
        joined_ = true;
    }
    return exit_code_;
}

}  // namespace corvane::test
