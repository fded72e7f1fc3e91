#include "viewer/output_readers.h"

#include <array>
#include <atomic>

#include "common/diagnostic.h"
#include "common/text.h"
#include "platform/pipe_io.h"
#include "app/state.h"
#include "app/notification_delivery.h"
#include "viewer/navigation.h"
#include "viewer/status.h"

namespace corvane::viewer {

namespace {

// Reads the pipe to its end (or a read error) through an 8 KiB buffer and
// hands over each line.
template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
    LineSplitter splitter;
    std::array<char, kReadBufferBytes> buffer{};
    while (true) {
        const auto got = platform::read_some(fd, buffer);
        if (!got || *got == 0) break;
        for (auto& line : splitter.feed(std::string_view(buffer.data(), *got))) on_line(line);
    }
    if (auto last = splitter.finish()) on_line(*last);
}

constexpr int kMaxPendingNotifications = 16;
std::atomic<int> pending_notifications{0};

bool quitting(const fw::App& app) {
    const auto quit = app.state<app::QuitState>();
    return quit && quit->quitting;
}

bool viewer_address_known(const fw::App& app) {
    const auto viewer = app.state<app::ViewerState>();
    if (!viewer) return false;
    auto fields = viewer->fields.lock();
    return !fields.broken() && fields->viewer_url.has_value();
}

}  // namespace

void run_viewer_output_tail_thread(ErrorReaderContext context) {
    read_lines(context.pipe.get(), [&](const OutputLine& line) {
        // Free text: a bad byte must not end the reading, nor an overlong line.
        std::string text = repair_utf8(line.bytes);
        context.last_lines->add(text);
        if (const auto app = context.app.lock()) push_viewer_status(*app, text, true);
    });
    context.pipe.reset();
}

void run_viewer_stdout_thread(OutputReaderContext context) {
    const ViewerSystem& system = context.run->system;
    bool ready = false;
    if (const auto app = context.app.lock()) {
        // A restarted child whose predecessor already opened the viewer takes no ready line.
        ready = context.restart && viewer_address_known(*app);
    }
    bool skipped = false;

    read_lines(context.pipe.get(), [&](const OutputLine& line) {
        // A runtime left running with its work outlives the application.
        const auto held = context.app.lock();
        if (!held) return;
        const fw::App& app = *held;
        // A line that is too long or not UTF-8 is skipped, and the reading
        // goes on: ending it would take a running viewer for a dead one.
        if (line.cut || !text::is_valid_utf8(line.bytes)) {
            if (!skipped) {
                diagnose(
                    "the viewer wrote a line that is not UTF-8 text or is too long; "
                    "such lines are skipped");
                skipped = true;
            }
            return;
        }
        if (auto request = notify_line_request(line.bytes)) {
            // The background-only rule asks window `main` on the main thread:
            // a burst beyond what is already waiting there is dropped.
            if (pending_notifications.fetch_add(1) >= kMaxPendingNotifications) {
                pending_notifications.fetch_sub(1);
                return;
            }
            const bool queued = app.run_on_main_thread(
                [app, request = std::move(*request), poster = system.post_toast] {
                    pending_notifications.fetch_sub(1);
                    app::deliver_notification(app, request, poster);
                });
            if (!queued) pending_notifications.fetch_sub(1);
            return;
        }
        if (ready) return;
        if (auto address = ready_line_address(line.bytes)) {
            ready = true;
            navigate_viewer(app, *address);
        }
    });
    context.pipe.reset();

    // A child that ends because the program quits did not stop early.
    bool early = false;
    if (const auto app = context.app.lock()) {
        early = !ready && !quitting(*app);
    } else {
        return;
    }
    if (early) {
        system.sleep(kEarlyExitWait);
        const auto app = context.app.lock();
        if (!app) return;
        push_viewer_status(*app, early_exit_message(context.last_lines->snapshot()), true);
    }
    while (true) {
        {
            const auto app = context.app.lock();
            if (!app || start_viewer_runtime(*app, context.run, true, context.pid)) return;
        }
        system.sleep(kRestartPoll);
    }
}

}  // namespace corvane::viewer
