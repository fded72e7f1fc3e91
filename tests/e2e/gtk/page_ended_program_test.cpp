// The real program when the web process of window main's page ends: the
// window loads its page again, and a quit review that waited on the old
// page is no answer, so the next close asks afresh and can quit.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "gtk_harness.h"
#include "program_fixture.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class PageEndedProgram : public GtkProgram {
protected:
    // Starts the program with running work and a viewer page that reviews
    // it: it reports, then waits for the stand-in's word (`decide`: its
    // answers to GET /decide, in turn) and decides to quit.
    void start_with_work(const std::string& decide, const std::string& more_page = "",
                         const std::string& more_responses = "") {
        std::ofstream(page_) << R"(<!doctype html><p>viewer</p>)" << more_page << R"(<script>
window.__corvaneRequestQuit = async function () {
  await fetch("/review-shown");
  await fetch("/decide");
  const invoke = window.__CORVANE_SHELL__.core.invoke;
  const status = await invoke("desktop_quit_status");
  await invoke("desktop_quit_decision", { decision: "quit", workIds: status.work });
};
fetch("/page-ready");
</script>)";
        start({{"FAKE_VIEWER_WORK", R"(["job-1"])"},
               {"FAKE_VIEWER_PAGE", page_.string()},
               {"FAKE_VIEWER_RESPONSES", R"({"GET /decide": )" + decide + more_responses + "}"}},
              err_file_);
        window_ = shown_window();
        ASSERT_TRUE(window_);
        viewer_ = viewer_page_loaded();
        ASSERT_GT(viewer_, 0);
        ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == 1; }));
    }

    // Ends the web process of window main's page and waits until the page
    // is back.
    void end_the_page() {
        const pid_t web = child_named(program_pid(), "WebKitWebProc");
        ASSERT_GT(web, 0) << "no web process";
        ASSERT_EQ(::kill(web, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == 2; }))
            << "the page was not loaded again";
    }

    // Ends the page's web process `times` times in a row, each once the page
    // is back, so that the last reload waits; gives the line that says so.
    std::string end_until_the_reload_waits(int times) {
        const std::string ended = "[corvane-desktop] the page of window main ended (it crashed)";
        std::string line;
        for (int n = 1; n <= times; ++n) {
            if (!eventually([&] { return requests_for("/page-ready") == n; })) return "";
            const pid_t web = child_named(program_pid(), "WebKitWebProc");
            if (web <= 0 || ::kill(web, SIGKILL) != 0) return "";
            line = n == 1 ? ended + "; loading it again\n"
                          : ended + ", " + std::to_string(n) + " times in a row; loading it again in " +
                                std::to_string(1 << (n - 2)) + " s\n";
            if (!eventually([&] { return read_file(err_file_).find(line) != std::string::npos; })) {
                return "";
            }
        }
        return line;
    }

    void expect_quit_after_close() {
        ASSERT_TRUE(ask_to_close(window_->id));
        expect_clean_end();
        EXPECT_FALSE(process_alive(viewer_));

        EXPECT_NE(read_file(err_file_).find(
                      "[corvane-desktop] the page of window main ended (it crashed); "
                      "loading it again\n"),
                  std::string::npos)
            << read_file(err_file_);
    }

    fs::path page_ = files_.path / "page.html";
    fs::path err_file_ = files_.path / "stderr.txt";
    std::optional<ShownWindow> window_;
    pid_t viewer_ = 0;
};

constexpr const char* kGo = R"({"status": 200, "body": "go"})";

TEST_F(PageEndedProgram, AReviewWaitingOnAnEndedPageIsAskedAgainInTheNewPage) {
    // The first review waits for good; the one in the new page goes on.
    start_with_work(std::string(R"([{"hang": true}, )") + kGo + "]");
    ASSERT_TRUE(ask_to_close(window_->id));
    // The old page's wait has reached the stand-in (and taken its hanging
    // answer) before the page ends.
    ASSERT_TRUE(eventually([&] { return requests_for("/decide") == 1; }));
    end_the_page();
    expect_quit_after_close();
    EXPECT_EQ(requests_for("/review-shown"), 2);
}

// A review lost with its page ends that stop: the next ending signal reviews
// again instead of ending the program at once.
TEST_F(PageEndedProgram, AnEndingSignalAfterAReviewLostWithItsPageReviewsAgain) {
    start_with_work(std::string(R"([{"hang": true}, )") + kGo + "]");
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return requests_for("/decide") == 1; }));
    end_the_page();
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer_));
    EXPECT_EQ(requests_for("/review-shown"), 2);
}

TEST_F(PageEndedProgram, APageEndedBeforeTheFirstCloseIsLoadedAgainAndReviews) {
    start_with_work(kGo);
    end_the_page();
    expect_quit_after_close();
    EXPECT_EQ(requests_for("/review-shown"), 1);
}

TEST_F(PageEndedProgram, APageThatKeepsEndingIsLoadedAgainLaterEachTimeAndTheWindowStillCloses) {
    std::ofstream(page_) << R"(<!doctype html><p>viewer</p><script>fetch("/page-ready");</script>)";
    start({{"FAKE_VIEWER_PAGE", page_.string()}}, err_file_);
    window_ = shown_window();
    ASSERT_TRUE(window_);
    ASSERT_GT(viewer_page_loaded(), 0);
    ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == 1; }));

    const std::string ended = "[corvane-desktop] the page of window main ended (it crashed)";
    const std::vector<std::string> lines = {
        ended + "; loading it again\n",
        ended + ", 2 times in a row; loading it again in 1 s\n",
        ended + ", 3 times in a row; loading it again in 2 s\n",
    };
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE("end " + std::to_string(n + 1));
        // Each page is in place before its process ends, and its process
        // has long told the program that it started.
        const int loads = static_cast<int>(n) + 1;
        ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == loads; }))
            << "the page was not loaded again";
        const pid_t web = child_named(program_pid(), "WebKitWebProc");
        ASSERT_GT(web, 0) << "no web process";
        ASSERT_EQ(::kill(web, SIGKILL), 0);
        const auto said = [&] { return read_file(err_file_).find(lines[n]) != std::string::npos; };
        ASSERT_TRUE(eventually(said))
            << read_file(err_file_);
    }
    // Closed, as a rule while its page still waits to be loaded again.
    close_and_expect_idle_quit(window_->id);
}

// A request to end while the page waits to be loaded again loads it at once,
// and the review shows there.
TEST_F(PageEndedProgram, AnEndingSignalWhileThePageIsDownBringsItBackToReview) {
    start_with_work(kGo);
    ASSERT_NE(end_until_the_reload_waits(5), "") << read_file(err_file_);

    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return requests_for("/review-shown") == 1; }))
        << read_file(err_file_);
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer_));
    EXPECT_EQ(requests_for("/page-ready"), 6);
}

// A second request before the review shows (the page's load never ends, so
// its review waits) ends the program.
TEST_F(PageEndedProgram, ASecondEndingSignalBeforeTheReviewShowsEndsTheProgram) {
    start_with_work(kGo, R"(<img src="/slow.png">)", R"(, "GET /slow.png": {"hang": true})");
    ASSERT_NE(end_until_the_reload_waits(3), "") << read_file(err_file_);

    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return requests_for("/api/desktop-quit/status") == 1; }));
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    const auto status = child_->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && *status) << "the program did not end";
    EXPECT_EQ((*status)->code, 128 + SIGTERM);
    EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
    EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); })) << "the runtime outlived it";
    EXPECT_EQ(requests_for("/review-shown"), 0);
}

}  // namespace
}  // namespace corvane::test
