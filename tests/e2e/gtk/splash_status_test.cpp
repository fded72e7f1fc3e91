// The program's own application on the GTK backend, with the stand-in viewer
// as its runtime: what the runtime reports before the splash page can show
// it still reaches the page.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "gtk_harness.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/temp_dir.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

TEST(GtkSplashStatus, AnErrorLineTheRuntimeWritesAtOnceIsShownOnTheSplashPage) {
    TempDir dir;
    const auto record = dir.path / "record.jsonl";
    auto env = platform::Environment::current();
    env.set("CORVANE_BIN", CORVANE_SOURCE_DIR "/tests/fake-viewer/corvane.js");
    env.set("FAKE_VIEWER_RECORD", record.string());
    env.set("FAKE_VIEWER_STDERR", "Corvane could not read its settings\\n");
    env.set("FAKE_VIEWER_NO_READY", "1");

    std::optional<fw::App> app;
    auto exit = std::make_shared<std::promise<int>>();
    auto exited = exit->get_future();
    auto started = std::make_shared<std::promise<Status>>();
    post_to_gtk([&, exit, started] {
        auto backend = fw::gtk::GtkBackend::create(CORVANE_PAGE_EXTENSION_DIR);
        if (!backend) {
            started->set_value(fail(backend.error()));
            return;
        }
        viewer::ViewerSystem system = viewer::real_viewer_system();
        system.environment = [env] { return env; };
        shell::SetupServices services{
            .open_link = [](std::string) {},
            .probe_port = [] { return std::uint16_t{0}; },
            .viewer = std::move(system),
        };
        auto built = shell::build_windowed_app({"corvane-desktop"}, *backend, std::move(services));
        if (!built) {
            started->set_value(fail(built.error()));
            return;
        }
        app.emplace(*built);
        started->set_value({});
        // Holds the loop, and so the splash page's load, until the runtime
        // has written its line: the status comes before the page could show it.
        post_to_gtk([&record] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (read_viewer_events(record, "listening").empty() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        exit->set_value(app->run([](fw::App& a, fw::RunEvent& event) {
            shell::handle_run_event(a, event);
        }));
    });
    auto status = started->get_future().get();
    ASSERT_TRUE(status) << status.error();

    const Json shown = {{"text", "Corvane could not read its settings"}, {"error", true}};
    EXPECT_TRUE(eventually([&] {
        return eval_in_main("const s = document.getElementById('status');\n"
                            "return s && { text: s.textContent, error: s.classList.contains('error') };")
                   .value_or(nullptr) == shown;
    }));

    on_gtk([&] { app->exit(0); });
    ASSERT_EQ(exited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(exited.get(), 0);
    on_gtk([&] { app.reset(); });
    // The runtime ended with the program.
    EXPECT_EQ(read_viewer_events(record, "exit").size(), 1u);
}

}  // namespace
}  // namespace corvane::test
