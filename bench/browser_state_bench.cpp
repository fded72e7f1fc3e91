// The browser's state record and its push, on the largest model the limits
// allow: 16 profiles of 12 tabs, 4 leases, 50 activity entries, 500 ad keys
// and 16 sign-in records.
//
// Usage: bench_browser_state [rounds]
// 1. Building and serialising the record, against serialising the same
//    record built beforehand, on one thread.
// 2. A scheduled push until its event reaches the native listener, against
//    the least a push does: a task posted to the main thread that builds and
//    serialises the record once, timed from the post until it has run. Both
//    start with the main thread idle, take the same hop to it and do their
//    work there, and they take turns in which goes first. Beside them, an
//    empty task's round trip to the main thread. The backend is the
//    headless one, except that it does with each event what the GTK backend
//    does before WebKit takes it over: it writes the page's event script.
// 3. 1,000 schedules from 4 threads while the main thread is busy: how many
//    pushes follow, and the time from the first schedule to the last event
//    against one push's.
//
// Where the baseline runs matters as much as what it runs. Built on this
// program's own thread once the application's threads exist, the record took
// about twice as long as on the main thread (2.3-3.9 ms against 1.1-1.4 ms
// for the same call): that thread allocates from glibc's main heap, which
// then gave the freed record back to the kernel after every build (two brk
// calls) and took it again, 92 fresh pages faulted in per build, while the
// main thread's heap kept its pages (no faults). The same thread before the
// application was built faulted nothing, so the two sections disagreed and
// the push, which contains that work, came out at half of it. Not the
// warm-up (a second build straight after was as slow), nor the order. So
// the baseline runs where the push runs, on the main thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "browser/broker/activity.h"
#include "browser/broker/tabs.h"
#include "browser/model/push.h"
#include "browser/model/state_record.h"
#include "framework/builder.h"
#include "framework/events.h"
#include "support/browser_model.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double since_ns(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The headless backend, with the GTK backend's work per event: an event
// becomes the page's event script (its payload serialised there, or the
// text given). The script is then dropped, as WebKit would take it over.
class ScriptBackend : public test::HeadlessBackend {
public:
    Status emit(std::string_view, std::string_view event, const Json& payload) override {
        script_bytes_ += fw::page_event_script(event, payload).size();
        return {};
    }
    Status emit_text(std::string_view, std::string_view event,
                     const std::string& payload_text) override {
        script_bytes_ += fw::page_event_script_text(event, payload_text).size();
        return {};
    }

private:
    std::atomic<std::size_t> script_bytes_{0};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string padded(std::string head, std::size_t size, char fill) {
    head.resize(size, fill);
    return head;
}

std::shared_ptr<browser::BrowserShared> largest_model() {
    browser::BrowserSettings settings;
    std::string label;
    for (int i = 0; i < 80; ++i) label += "\xC3\xA9";
    for (int i = 0; i < 16; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0b7c5e2a-93f1-4c1e-8a4b-2f6d1e9c%04x", i);
        settings.profiles.push_back({id, label});
        settings.sign_ins[id] = {padded("Browser", 120, 'b'), padded("id", 120, 'i'),
                                 padded("Profile", 120, 'p'), padded("Key", 120, 'k'),
                                 1700000000000ULL, 300, 4000};
    }
    for (int i = 0; i < 500; ++i) {
        settings.ads_allowed.insert(padded("site-" + std::to_string(i), 60, 's') + ".example");
    }
    auto shared = test::make_browser_shared(settings, browser::HelperPaths{});
    auto broker = browser::lock_broker_state(*shared->model);
    std::vector<std::string> tabs;
    for (const auto& profile : settings.profiles) {
        for (int t = 0; t < 12; ++t) {
            auto id = browser::open_tab(*broker, profile.id, std::nullopt, 0);
            if (!id) std::abort();
            auto& tab = broker->tabs.at(*id);
            tab.url = "https://www.example.com/" + padded("path", 200, 'p');
            tab.title = padded("Title", 200, 't');
            tabs.push_back(*id);
        }
    }
    broker->active_tab = tabs.front();
    for (int l = 0; l < 4; ++l) {
        browser::Lease lease;
        lease.id = "lease-00000000000" + std::to_string(l);
        lease.token = padded("token", 64, 'x');
        lease.agent = {"agent", padded("Agent", 80, 'a'), "harness", "session"};
        lease.sites = {"example.com", "example.org"};
        lease.tabs = {tabs[l * 3], tabs[l * 3 + 1], tabs[l * 3 + 2]};
        lease.expires_at = 900'000;
        broker->leases.push_back(std::move(lease));
    }
    for (int a = 0; a < 60; ++a) {
        browser::append_activity(*broker, a, "Agent", padded("summary", 200, 'm'), "done");
    }
    return shared;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    auto shared = largest_model();

    // ---- 1. build + serialise ----
    std::vector<double> built, prebuilt;
    std::size_t checksum = 0;
    const Json ready = browser::build_browser_chrome_state(*shared);
    // The two take turns in which goes first.
    for (int r = 0; r < rounds; ++r) {
        const auto build_and_serialise = [&] {
            const auto start = Clock::now();
            checksum += json::dump(browser::build_browser_chrome_state(*shared)).size();
            built.push_back(since_ns(start));
        };
        const auto serialise = [&] {
            const auto start = Clock::now();
            checksum += json::dump(ready).size();
            prebuilt.push_back(since_ns(start));
        };
        if (r % 2 == 0) {
            build_and_serialise();
            serialise();
        } else {
            serialise();
            build_and_serialise();
        }
    }

    // ---- the application on the headless backend ----
    auto backend = std::make_shared<ScriptBackend>();
    auto viewer = std::make_shared<app::ViewerState>();
    viewer->fields.lock()->viewer_url = test::address("http://127.0.0.1:7824/?token=t");
    fw::Builder builder;
    builder.manage(viewer);
    builder.manage(shared);
    auto app = builder.build(
        test::context_with({test::window_config("main", "http://127.0.0.1:7824/?token=t"),
                            test::window_config("browser")}),
        backend);
    if (!app) std::abort();
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t events = 0;
    Clock::time_point last_event;
    app->listen(std::string(browser::kBrowserStateEvent), [&](const fw::Event&) {
        std::lock_guard lock(mutex);
        ++events;
        last_event = Clock::now();
        changed.notify_all();
    });
    test::HeadlessRun run(*app, backend);
    const auto wait_events = [&](std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return events >= count; });
    };
    // Events per push: the browser window's and main's.
    const auto per_push = [&] {
        browser::schedule_browser_state_push(*app);
        backend->run_until_idle();
        std::lock_guard lock(mutex);
        return events;
    }();

    // ---- 2. schedule -> event ----
    // Each starts with the main thread idle: a push leaves work behind it
    // (the windows' events) that the next task would otherwise wait for.
    std::vector<double> push, once, round_trip;
    const auto time_push = [&] {
        backend->run_until_idle();
        std::uint64_t target;
        {
            std::lock_guard lock(mutex);
            target = events + per_push;
        }
        const auto start = Clock::now();
        browser::schedule_browser_state_push(*app);
        wait_events(target);
        push.push_back(since_ns(start));
    };
    // The same record, built and serialised as the push does it, in a task
    // on the main thread.
    const auto time_once = [&] {
        backend->run_until_idle();
        std::promise<void> done;
        auto finished = done.get_future();
        const auto start = Clock::now();
        app->run_on_main_thread([&] {
            checksum += json::dump(browser::build_browser_chrome_state(*shared)).size();
            done.set_value();
        });
        finished.wait();
        once.push_back(since_ns(start));
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            time_push();
            time_once();
        } else {
            time_once();
            time_push();
        }
        backend->run_until_idle();
        std::promise<void> done;
        auto finished = done.get_future();
        const auto start = Clock::now();
        app->run_on_main_thread([&] { done.set_value(); });
        finished.wait();
        round_trip.push_back(since_ns(start));
    }

    // ---- 3. a burst from 4 threads ----
    std::vector<double> burst;
    std::uint64_t most_pushes = 0;
    for (int r = 0; r < std::max(1, rounds / 10); ++r) {
        backend->run_until_idle();
        std::uint64_t before;
        {
            std::lock_guard lock(mutex);
            before = events;
        }
        std::promise<void> release;
        std::promise<void> holding;
        app->run_on_main_thread([&, released = release.get_future().share()] {
            holding.set_value();
            released.wait();
        });
        holding.get_future().wait();
        // The threads are started before the clock and wait for the gate, so
        // that the time counts the schedules, not the threads' creation.
        std::promise<void> gate;
        const std::shared_future<void> open = gate.get_future().share();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&app, open] {
                open.wait();
                for (int i = 0; i < 250; ++i) browser::schedule_browser_state_push(*app);
            });
        }
        const auto start = Clock::now();
        gate.set_value();
        for (auto& thread : threads) thread.join();
        release.set_value();
        backend->run_until_idle();
        std::lock_guard lock(mutex);
        most_pushes = std::max(most_pushes, (events - before) / per_push);
        burst.push_back(std::chrono::duration<double, std::nano>(last_event - start).count());
    }

    const double a = median(built), b = median(prebuilt);
    const double c = median(push), d = median(round_trip), e = median(burst);
    const double f = median(once);
    std::printf("record: %zu bytes, %d rounds (checksum %zu)\n", json::dump(ready).size(), rounds,
                checksum);
    std::printf("build + serialise:          %10.0f ns (goal <= 2 ms)\n", a);
    std::printf("serialise a built record:   %10.0f ns\n", b);
    std::printf("ratio: %.2f (limit 3.00)\n", a / b);
    std::printf("schedule -> event:          %10.0f ns (goal <= 3 ms)\n", c);
    std::printf("build + serialise in a main-thread task: %10.0f ns (the least a push does)\n", f);
    std::printf("ratio: %.2f (the push contains this work: below 1.00 is a fault of the bench)\n",
                c / f);
    std::printf("empty main-thread task:     %10.0f ns\n", d);
    std::printf("1,000 schedules, 4 threads: %10.0f ns to the last event, at most %llu pushes "
                "(limit 2)\n",
                e, static_cast<unsigned long long>(most_pushes));
    std::printf("ratio to one push: %.2f (limit 2.00)\n", e / c);
    return 0;
}
