// Quitting with an idle viewer, beside a baseline measured in the same
// process, in alternating rounds so that load from elsewhere on the machine
// affects both alike:
//
//   close -> exited   from the close request of window `main` until the
//                     event loop has returned: the status and prepare calls,
//                     the stop of the runtime child (it ends when its input
//                     closes) and the exit (goal: median <= 250 ms).
//   baseline          the stand-in viewer answering one status request alone,
//                     through the same client.
//
// The app is the windowed app on the headless backend; the runtime child is
// the stand-in viewer (tests/fake-viewer/corvane.js, run by node).
//
// Usage: bench_quit [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "platform/net.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/headless_backend.h"
#include "viewer/quit_api.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

std::uint16_t free_port() {
    const std::uint16_t port = platform::probe_viewer_port(0);
    if (port == 0) std::exit(1);
    return port;
}

std::optional<url::Url> viewer_address(const fw::App& app) {
    auto fields = app.state<app::ViewerState>()->fields.lock();
    return fields->viewer_url;
}

struct Round {
    double baseline_ms = 0;
    double quit_ms = 0;
};

Round one_round() {
    char folder[] = "/tmp/corvane-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::exit(1);
    ::setenv("XDG_RUNTIME_DIR", folder, 1);

    auto backend = std::make_shared<test::HeadlessBackend>();
    viewer::ViewerSystem system = viewer::real_viewer_system();
    system.environment = [] {
        auto env = platform::Environment::current();
        env.set("CORVANE_BIN", CORVANE_FAKE_VIEWER);
        return env;
    };
    system.post_toast = [](const app::NotificationRequest&) -> Status { return {}; };
    const std::uint16_t port = free_port();
    shell::SetupServices services{.open_link = [](std::string) {},
                                  .probe_port = [port] { return port; },
                                  .viewer = std::move(system)};
    auto built = shell::build_windowed_app({"corvane-desktop"}, backend, std::move(services));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        std::exit(1);
    }
    fw::App app = *built;
    test::HeadlessRun run(app, backend, shell::handle_run_event);
    if (!backend->wait_until([&] { return viewer_address(app).has_value(); })) std::exit(1);
    const url::Url viewer = *viewer_address(app);
    const std::string token = app.state<app::UpdateState>()->desktop_token;

    Round round;
    const auto asked = Clock::now();
    if (!viewer::call_viewer_quit_api(std::nullopt, viewer::kQuitCallLimit, token, viewer)) {
        std::exit(1);
    }
    round.baseline_ms = Ms(Clock::now() - asked).count();

    const auto closed = Clock::now();
    backend->person_closes("main");
    if (run.join() != 0) std::exit(1);
    round.quit_ms = Ms(Clock::now() - closed).count();
    std::filesystem::remove_all(folder);
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<double> baseline, quit;
    for (int i = 0; i < rounds; ++i) {
        const Round round = one_round();
        baseline.push_back(round.baseline_ms);
        quit.push_back(round.quit_ms);
    }
    const double b = median(baseline), q = median(quit);
    std::printf("close -> exited, idle viewer: median %.1f ms (goal <= 250 ms)\n", q);
    std::printf("baseline, one status answer:  median %.1f ms\n", b);
    std::printf("ratio: %.1f\n", b > 0 ? q / b : 0.0);
    return 0;
}
