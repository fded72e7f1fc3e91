// The real program told to end by a signal (a termination request, an
// interrupt from its terminal, its terminal gone), once or twice, with a
// runtime that does not end when its input does: the program always ends,
// and never leaves the runtime or the web engine's processes behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>

#include "gtk_harness.h"
#include "program_fixture.h"
#include "support/run_process.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

enum class Again { Never, DuringTheStop, DuringAReview };

struct SignalCase {
    int signal;
    Again again;
};

std::string describe(const SignalCase& c) {
    const char* again = c.again == Again::Never           ? "once"
                        : c.again == Again::DuringTheStop ? "again during the stop"
                                                          : "again during a review";
    return std::string(strsignal(c.signal)) + " " + again;
}

class SignalledProgram : public GtkProgram {
protected:
    bool requested(const std::string& path) { return viewer_was_asked_for(record_, path); }
};

TEST_F(SignalledProgram, EveryEndingSignalEndsTheProgramAndItsRuntime) {
    // With running work the page reviews it and says so, and decides nothing.
    const auto page = files_.path / "page.html";
    std::ofstream(page) << R"(<!doctype html><p>viewer</p><script>
window.__corvaneRequestQuit = function () { fetch("/review-shown"); };
fetch("/page-ready");
</script>)";
    std::vector<SignalCase> cases;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const auto again : {Again::Never, Again::DuringTheStop, Again::DuringAReview}) {
            cases.push_back({signal, again});
        }
    }
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        record_ = files_.path / ("record-" + std::to_string(++row) + ".jsonl");
        std::vector<std::pair<std::string, std::string>> env = {
            {"FAKE_VIEWER_IGNORE_STDIN_END", "1"}, {"FAKE_VIEWER_PAGE", page.string()}};
        if (c.again == Again::DuringAReview) env.emplace_back("FAKE_VIEWER_WORK", R"(["job-1"])");
        start(env);
        ASSERT_TRUE(shown_window());
        const pid_t viewer = viewer_page_loaded();
        ASSERT_GT(viewer, 0);
        ASSERT_TRUE(eventually([&] { return requested("/page-ready"); }));

        ASSERT_EQ(::kill(child_->pid(), c.signal), 0);
        if (c.again == Again::DuringTheStop) {
            ASSERT_TRUE(eventually([&] { return !read_viewer_events(record_, "stdin_end").empty(); }));
        } else if (c.again == Again::DuringAReview) {
            ASSERT_TRUE(eventually([&] { return requested("/review-shown"); }));
        }
        if (c.again != Again::Never) {
            ASSERT_EQ(::kill(child_->pid(), c.signal), 0);
        }

        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_EQ((*status)->code, c.again == Again::Never ? 0 : 128 + c.signal);
        EXPECT_EQ(living_members(child_->pid()), "") << "processes of the program outlived it";
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer); })) << "the runtime outlived it";
        EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
        if (c.again == Again::DuringAReview) {
            EXPECT_FALSE(requested("/api/desktop-quit/prepare"));
        }
    }
}

}  // namespace
}  // namespace corvane::test
