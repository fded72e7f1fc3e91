// The real program told to end by a signal (a termination request, an
// interrupt from its terminal, its terminal gone), once or twice, with a
// runtime that does not end when its input does: the program always ends,
// and never leaves the runtime or the web engine's processes behind. A
// terminal signals its whole foreground process group: that is the
// launcher's, and the page lives on and reviews the work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtk_harness.h"
#include "program_fixture.h"
#include "support/install_fixture.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/viewer_record.h"
#include "viewer/quit.h"

namespace corvane::test {
namespace {

enum class Again { Never, DuringTheStop, DuringAReview };

// The first signal, and the one sent again: a hang-up that comes again is
// the same request, so a termination request follows one.
struct SignalCase {
    int signal;
    Again again;
    [[nodiscard]] int second() const { return signal == SIGHUP ? SIGTERM : signal; }
};

std::string describe(const SignalCase& c) {
    const std::string again = c.again == Again::Never ? "once"
                              : c.again == Again::DuringTheStop
                                  ? std::string(strsignal(c.second())) + " during the stop"
                                  : std::string(strsignal(c.second())) + " during a review";
    return std::string(strsignal(c.signal)) + ", " + again;
}

class SignalledProgram : public GtkProgram {
protected:
    bool requested(const std::string& path) { return viewer_was_asked_for(record_, path); }

    std::string errors() { return read_file(err_file_); }

    // The launcher's whole process group, as a terminal signals it.
    void signal_group(int signal) { ASSERT_EQ(::kill(-child_->pid(), signal), 0); }

    // Starts the program with running work and a viewer page whose review
    // reports, then decides as the stand-in's answers to GET /decide say in
    // turn ("stay": the person keeps working; else quit).
    void start_with_review(const std::string& decisions,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
        const auto page = files_.path / "review.html";
        std::ofstream(page) << kReviewingPage;
        env.emplace_back("FAKE_VIEWER_WORK", R"(["job-1"])");
        env.emplace_back("FAKE_VIEWER_PAGE", page.string());
        env.emplace_back("FAKE_VIEWER_RESPONSES", R"({"GET /decide": )" + decisions + "}");
        start(env, err_file_);
        ASSERT_TRUE(shown_window());
        viewer_ = viewer_page_loaded();
        ASSERT_GT(viewer_, 0);
        ASSERT_TRUE(eventually([&] { return requested("/page-ready"); }));
    }

    std::filesystem::path err_file_ = files_.path / "stderr.txt";
    pid_t viewer_ = 0;
};

constexpr const char* kStay = R"({"status": 200, "body": "stay"})";
constexpr const char* kQuit = R"({"status": 200, "body": "quit"})";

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
            ASSERT_EQ(::kill(child_->pid(), c.second()), 0);
        }

        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_EQ((*status)->code, c.again == Again::Never ? 0 : 128 + c.second());
        EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer); })) << "the runtime outlived it";
        EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
        if (c.again == Again::DuringAReview) {
            EXPECT_FALSE(requested("/api/desktop-quit/prepare"));
        }
    }
}

TEST_F(SignalledProgram, AGroupSignalReviewsTheWorkWithThePageAliveAndASecondOneEndsTheStop) {
    std::vector<SignalCase> cases;
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        for (const auto again : {Again::Never, Again::DuringTheStop}) {
            cases.push_back({signal, again});
        }
    }
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c) + " to the process group");
        record_ = files_.path / ("group-record-" + std::to_string(++row) + ".jsonl");
        err_file_ = files_.path / ("group-stderr-" + std::to_string(row) + ".txt");
        start_with_review(std::string("[") + kQuit + "]", {{"FAKE_VIEWER_IGNORE_STDIN_END", "1"}});

        signal_group(c.signal);
        ASSERT_TRUE(eventually([&] { return requested("/review-shown"); }));
        if (c.again == Again::DuringTheStop) {
            ASSERT_TRUE(
                eventually([&] { return !read_viewer_events(record_, "stdin_end").empty(); }));
            signal_group(c.second());
        }

        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_EQ((*status)->code, c.again == Again::Never ? 0 : 128 + c.second());
        EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); }))
            << "the runtime outlived it";
        EXPECT_EQ(requests_for("/review-shown"), 1);
        EXPECT_EQ(requests_for("/page-ready"), 1) << "the page was loaded again";
        EXPECT_EQ(errors().find("the page of window"), std::string::npos) << errors();
        EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
    }
}

// A closing terminal's shell hangs up its job and the terminal its
// foreground group: the second hang-up is the same request. The review
// shows once and its quit ends the program as usual.
TEST_F(SignalledProgram, AHangUpThatComesAgainIsTheSameRequest) {
    start_with_review(R"([{"status": 200, "body": "quit", "delay_ms": 3000}])");

    signal_group(SIGHUP);
    ASSERT_TRUE(eventually([&] { return requested("/api/desktop-quit/status"); }));
    signal_group(SIGHUP);

    const auto status = child_->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && *status) << "the program did not end";
    EXPECT_EQ((*status)->code, 0);
    EXPECT_EQ(requests_for("/review-shown"), 1);
    EXPECT_TRUE(requested("/api/desktop-quit/prepare"));
    EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
    EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); })) << "the runtime outlived it";
}

TEST_F(SignalledProgram, AfterADeclinedReviewTheNextSignalReviewsAgain) {
    start_with_review(std::string("[") + kStay + ", " + kQuit + "]");

    signal_group(SIGTERM);
    ASSERT_TRUE(eventually([&] { return requested("/stayed"); }));
    signal_group(SIGTERM);
    ASSERT_TRUE(eventually([&] { return requests_for("/review-shown") == 2; }))
        << "the second signal did not review the work";
    EXPECT_TRUE(process_alive(viewer_));

    const auto status = child_->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && *status) << "the program did not end";
    EXPECT_EQ((*status)->code, 0);
    EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
    EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); })) << "the runtime outlived it";
    EXPECT_EQ(errors().find("the page of window"), std::string::npos) << errors();
    // One line on standard error for each review.
    std::istringstream said(errors());
    int reviews_said = 0;
    for (std::string line; std::getline(said, line);) {
        reviews_said += line == "[corvane-desktop] " + std::string(viewer::kReviewingInWindow);
    }
    EXPECT_EQ(reviews_said, 2) << errors();
}

// A review that cannot run in the page (its quit hook throws, or it has no
// hook and took its page object's core away) declines nothing: the first
// SIGTERM leaves the program running and says once on standard error that
// the work could not be checked; the second ends it as a shell reports a
// program that SIGTERM ended, and nothing of the run is left.
TEST_F(SignalledProgram, AfterAReviewThatCannotRunTheNextSignalEndsTheProgram) {
    struct Case {
        const char* what;
        const char* page;
        int hook_calls;
    };
    const Case cases[] = {
        {"the quit hook throws", R"(<!doctype html><p>viewer</p><script>
window.__corvaneRequestQuit = function () {
  fetch("/hook-called");
  throw new Error("the review is broken");
};
fetch("/page-ready");
</script>)",
         1},
        {"no quit hook and no page object", R"(<!doctype html><p>viewer</p><script>
delete window.__CORVANE_SHELL__.core;
fetch("/page-ready");
</script>)",
         0},
    };
    const auto said = [&](std::string_view message) {
        std::istringstream lines(errors());
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line == "[corvane-desktop] " + std::string(message);
        }
        return count;
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record_ = files_.path / ("unreviewed-record-" + std::to_string(++row) + ".jsonl");
        err_file_ = files_.path / ("unreviewed-stderr-" + std::to_string(row) + ".txt");
        const auto page = files_.path / ("unreviewed-" + std::to_string(row) + ".html");
        std::ofstream(page) << c.page;
        start({{"FAKE_VIEWER_WORK", R"(["job-1"])"}, {"FAKE_VIEWER_PAGE", page.string()}},
              err_file_);
        ASSERT_TRUE(shown_window());
        viewer_ = viewer_page_loaded();
        ASSERT_GT(viewer_, 0);
        ASSERT_TRUE(eventually([&] { return requested("/page-ready"); }));

        ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
        ASSERT_TRUE(eventually([&] { return said(viewer::kCouldNotReviewOnSignal) == 1; }))
            << errors();
        EXPECT_TRUE(process_alive(program_pid()));
        EXPECT_TRUE(process_alive(viewer_));
        EXPECT_FALSE(child_->try_wait().value_or(std::nullopt).has_value())
            << "the first signal ended the program";

        ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_EQ((*status)->code, 128 + SIGTERM);
        EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); }))
            << "the runtime outlived it";
        EXPECT_EQ(said(viewer::kCouldNotReviewOnSignal), 1) << errors();
        EXPECT_EQ(said(viewer::kReviewingInWindow), 0) << errors();
        EXPECT_EQ(requests_for("/hook-called"), c.hook_calls);
        EXPECT_EQ(quit_requests(), std::vector<std::string>{"GET /api/desktop-quit/status"});
        EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
    }
}

// The launcher, which stays in the terminal, maps none of the toolkit's or
// the web engine's libraries, nor GLib; the program maps them. A person tells the two
// apart by name (ps, pidof, a system monitor), and the window names the
// program as its process.
TEST_F(SignalledProgram, TheLauncherLoadsNoToolkitAndIsToldApartFromTheProgram) {
    start();
    ASSERT_TRUE(shown_window()) << "no window whose _NET_WM_PID is the program's";
    const pid_t launcher = child_->pid();
    const std::string launcher_maps = read_file("/proc/" + std::to_string(launcher) + "/maps");
    const std::string program_maps = read_file("/proc/" + std::to_string(program_pid()) + "/maps");
    ASSERT_FALSE(launcher_maps.empty());
    for (const char* library :
         {"/libgtk-3.so", "/libwebkit2gtk-4.1.so", "/libjavascriptcoregtk-4.1.so", "/libglib-2.0.so"}) {
        EXPECT_EQ(launcher_maps.find(library), std::string::npos) << library;
        EXPECT_NE(program_maps.find(library), std::string::npos) << library;
    }

    EXPECT_EQ(thread_names(launcher), (std::vector<std::string>{"corvane-desktop"}));
    for (const auto& name : thread_names(program_pid())) {
        EXPECT_NE(name, "exe");
        EXPECT_NE(name, "corvane-desktop");
    }
    EXPECT_EQ(thread_names(program_pid()).front(), program_name());
    const auto listed = [](const std::string& name) {
        std::set<pid_t> pids;
        std::istringstream out(run_program("pidof", {name}).out);
        for (pid_t pid = 0; out >> pid;) pids.insert(pid);
        return pids;
    };
    EXPECT_TRUE(listed("corvane-desktop").contains(launcher));
    EXPECT_FALSE(listed("corvane-desktop").contains(program_pid()));
    EXPECT_TRUE(listed(program_name()).contains(program_pid()));
}

// One person's SIGTERM that reaches both processes (a kill of every pid
// listed, a system monitor's End on both rows, in either order) is one
// request: the review shows once, and the program kept working goes on. A
// later one is a request of its own.
TEST_F(SignalledProgram, OneSignalToTheLauncherAndTheProgramIsOneRequest) {
    struct Case {
        const char* name;
        bool launcher_first;
    };
    int row = 0;
    for (const auto& c : {Case{"launcher, then program", true}, Case{"program, then launcher", false}}) {
        SCOPED_TRACE(c.name);
        record_ = files_.path / ("both-record-" + std::to_string(++row) + ".jsonl");
        err_file_ = files_.path / ("both-stderr-" + std::to_string(row) + ".txt");
        start_with_review(std::string("[") + kStay + ", " + kQuit + "]");

        const pid_t launcher = child_->pid();
        const pid_t program = program_pid();
        for (const pid_t pid : c.launcher_first ? std::vector{launcher, program}
                                                : std::vector{program, launcher}) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        ASSERT_TRUE(eventually([&] { return requested("/stayed"); })) << errors();
        // Long after one person's signal has reached both.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(process_alive(program)) << errors();
        EXPECT_EQ(requests_for("/review-shown"), 1);

        ASSERT_EQ(::kill(launcher, SIGTERM), 0);
        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_EQ((*status)->code, 0);
        EXPECT_EQ(requests_for("/review-shown"), 2);
        EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); })) << "the runtime outlived it";
    }
}

// A program killed by a signal makes its launcher end by the same signal,
// as the program started alone would have shown its caller; the launcher
// writes no core file of its own.
TEST_F(SignalledProgram, AProgramKilledByASignalEndsItsLauncherByThatSignal) {
    // The runs may write core files (the program's own, and the launcher's
    // if it wrote one): the limit is raised as far as it goes, and the runs
    // start in a folder of the test's, where such files go.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const bool may_dump = core.rlim_max != 0;
    const rlimit dumping{core.rlim_max, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &dumping);
    const auto cores = files_.path / "cores";
    std::filesystem::create_directory(cores);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cores);
    struct Restore {
        rlimit limit;
        std::filesystem::path folder;
        ~Restore() {
            ::setrlimit(RLIMIT_CORE, &limit);
            std::filesystem::current_path(folder);
        }
    } restore{core, before};
    int row = 0;
    for (const int signal : {SIGKILL, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        record_ = files_.path / ("killed-record-" + std::to_string(++row) + ".jsonl");
        start();
        ASSERT_TRUE(shown_window());
        const pid_t viewer = viewer_page_loaded();
        ASSERT_GT(viewer, 0);
        const pid_t launcher = child_->pid();
        ASSERT_EQ(::kill(program_pid(), signal), 0);

        siginfo_t info{};
        ASSERT_TRUE(eventually([&] {
            info = {};
            return ::waitid(P_PID, static_cast<id_t>(launcher), &info,
                            WEXITED | WNOWAIT | WNOHANG) == 0 &&
                   info.si_pid == launcher;
        })) << "the launcher did not end";
        EXPECT_EQ(info.si_status, signal);
        if (may_dump) {
            EXPECT_EQ(info.si_code, CLD_KILLED) << "the launcher dumped core";
        }
        const auto status = child_->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, signal);
        std::string living;
        EXPECT_TRUE(eventually([&] { return (living = living_in_groups()).empty(); }))
            << "processes of the program outlived it: " << living;
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer); })) << "the runtime outlived it";
    }
}

}  // namespace
}  // namespace corvane::test
