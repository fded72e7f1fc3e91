// Ending the real program as people do: from a terminal (Ctrl-C, closing it)
// and without a session bus. The program runs under a launcher that stays in
// the terminal's job; what the program starts takes signals as usual and
// ends with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "gtk_harness.h"
#include "program_fixture.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"
#include "viewer/quit.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// An interactive shell on a terminal of its own (a pseudo-terminal), as a
// person has it: the shell leads the session, and what it runs in the
// foreground gets the terminal's Ctrl-C; closing the terminal hangs it up.
class Terminal {
public:
    explicit Terminal(const platform::Environment& env) {
        std::vector<std::string> entries = env.to_entries();
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
        int master = -1;
        shell_ = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (shell_ == 0) {
            ::execve("/bin/bash", const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
        master_ = master;
        if (shell_ > 0) reader_ = std::thread([this] { read_screen(); });
    }

    ~Terminal() {
        if (shell_ > 0) ::kill(shell_, SIGKILL);
        close_terminal();
        if (shell_ > 0) {
            int raw = 0;
            ::waitpid(shell_, &raw, 0);
        }
    }

    [[nodiscard]] pid_t shell() const { return shell_; }

    void type(std::string_view keys) {
        std::lock_guard lock(mutex_);
        if (master_ >= 0) (void)!::write(master_, keys.data(), keys.size());
    }

    // What a terminal window's close button does: the terminal side goes.
    void close_terminal() {
        closing_ = true;
        if (reader_.joinable()) reader_.join();
    }

private:
    // The screen is read and forgotten, so that nothing writing to the
    // terminal ever waits for room. The reader closes the terminal.
    void read_screen() {
        char buffer[4096];
        while (!closing_) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 20) < 0 && errno != EINTR) break;
            if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (::read(master_, buffer, sizeof buffer) <= 0) break;
            }
        }
        std::lock_guard lock(mutex_);
        ::close(master_);
        master_ = -1;
    }

    pid_t shell_ = -1;
    int master_ = -1;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::thread reader_;
};

class EndingProgram : public GtkProgram {
protected:
    // The reviewing page with running work; `decide` is the stand-in's
    // answers to GET /decide, in turn.
    std::vector<std::pair<std::string, std::string>> reviewing_viewer(const std::string& decide) {
        std::ofstream(page_) << kReviewingPage;
        return {{"FAKE_VIEWER_WORK", R"(["job-1"])"},
                {"FAKE_VIEWER_PAGE", page_.string()},
                {"FAKE_VIEWER_RESPONSES", R"({"GET /decide": )" + decide + "}"}};
    }

    // Runs the program as the terminal's foreground job; once it ends, the
    // shell writes its exit code to `exit_file_`.
    void start_in_terminal(std::vector<std::pair<std::string, std::string>> env) {
        env.emplace_back("HISTFILE", (files_.path / "history").string());
        env.emplace_back("PS1", "$ ");
        terminal_.emplace(program_environment(env));
        ASSERT_GT(terminal_->shell(), 0);
        ViewerPortTurn turn;
        terminal_->type(install_.executable.string() + " 2>>" + err_file_.string() +
                        "; echo $? > " + exit_file_.string() + "\n");
        ASSERT_TRUE(eventually([&] {
            launcher_ = child_named(terminal_->shell(), "corvane-desktop");
            return launcher_ > 0;
        }));
        ASSERT_TRUE(eventually([&] {
            program_ = child_named(launcher_, program_name());
            return program_ > 0;
        }));
        ASSERT_TRUE(eventually([&] { return !read_viewer_events(record_, "listening").empty(); }));
    }

    bool requested_stay() { return requests_for("/stayed") == 1; }

    // How many lines of the program's standard error hold `text`.
    int error_lines_with(std::string_view text) {
        std::istringstream lines(read_file(err_file_));
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    void page_up() {
        const auto window = shown_window();
        ASSERT_TRUE(window);
        viewer_ = viewer_page_loaded();
        ASSERT_GT(viewer_, 0);
        ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == 1; }));
    }

    // The program, its launcher and their groups have ended.
    void expect_all_ended() {
        EXPECT_TRUE(eventually([&] { return !process_alive(launcher_) && !process_alive(program_); }))
            << "the program did not end";
        EXPECT_TRUE(eventually([&] {
            return living_members(launcher_).empty() && living_members(program_).empty();
        })) << living_members(launcher_) << living_members(program_);
        EXPECT_TRUE(eventually([&] { return !process_alive(viewer_); })) << "the runtime outlived it";
    }

    void TearDown() override {
        if (program_ > 0 && process_alive(program_)) ::kill(-program_, SIGKILL);
        if (launcher_ > 0 && process_alive(launcher_)) ::kill(launcher_, SIGKILL);
        terminal_.reset();
        GtkProgram::TearDown();
    }

    fs::path page_ = files_.path / "page.html";
    fs::path err_file_ = files_.path / "stderr.txt";
    fs::path exit_file_ = files_.path / "exit-code";
    std::optional<Terminal> terminal_;
    pid_t launcher_ = 0;
    pid_t viewer_ = 0;
};

constexpr const char* kQuit = R"({"status": 200, "body": "quit"})";
constexpr const char* kStay = R"({"status": 200, "body": "stay"})";

TEST_F(EndingProgram, CtrlCInTheTerminalAsksOnceWithThePageAliveAndTheShellWaitsForTheEnd) {
    start_in_terminal(reviewing_viewer(std::string("[") + kQuit + "]"));
    page_up();
    const pid_t web = child_named(program_, "WebKitWebProc");
    ASSERT_GT(web, 0);

    terminal_->type("\x03");
    ASSERT_TRUE(eventually([&] { return fs::exists(exit_file_); })) << read_file(err_file_);
    EXPECT_TRUE(eventually([&] { return read_file(exit_file_) == "0\n"; })) << read_file(exit_file_);
    expect_all_ended();
    EXPECT_EQ(requests_for("/review-shown"), 1);
    EXPECT_EQ(requests_for("/page-ready"), 1) << "the page was loaded again";
    EXPECT_EQ(read_file(err_file_).find("the page of window"), std::string::npos)
        << read_file(err_file_);
    // The terminal is told where the question is.
    EXPECT_EQ(error_lines_with(viewer::kReviewingInWindow), 1) << read_file(err_file_);
}

TEST_F(EndingProgram, CtrlCWhileItStartsIsAnsweredAndTheNextOneReviews) {
    const auto ready = files_.path / "ready";
    auto env = reviewing_viewer(std::string("[") + kQuit + "]");
    env.emplace_back("FAKE_VIEWER_READY_ON_FILE", ready.string());
    start_in_terminal(env);
    ASSERT_TRUE(shown_window());

    terminal_->type("\x03");
    ASSERT_TRUE(eventually([&] {
        return read_file(err_file_).find("Corvane is still starting.") != std::string::npos;
    }));
    EXPECT_TRUE(process_alive(program_));

    std::ofstream(ready) << "go";
    ASSERT_GT(viewer_page_loaded(), 0);
    viewer_ = viewer_pid_;
    ASSERT_TRUE(eventually([&] { return requests_for("/page-ready") == 1; }));
    terminal_->type("\x03");
    ASSERT_TRUE(eventually([&] { return requests_for("/review-shown") == 1; }))
        << "the second Ctrl-C did not review the work";
    ASSERT_TRUE(eventually([&] { return fs::exists(exit_file_); }));
    EXPECT_TRUE(eventually([&] { return read_file(exit_file_) == "0\n"; })) << read_file(exit_file_);
    expect_all_ended();
    EXPECT_EQ(error_lines_with(viewer::kStillStarting), 1) << read_file(err_file_);
    EXPECT_EQ(error_lines_with(viewer::kReviewingInWindow), 1) << read_file(err_file_);
}

// A viewer that never becomes ready: the close button gets the same answer
// each time, and so does the first Ctrl-C; the next Ctrl-C ends the program
// at once, as a shell reports an interrupted program, with its runtime.
TEST_F(EndingProgram, ASecondCtrlCWhileItNeverOpensEndsItAndLeavesNothing) {
    start_in_terminal({{"FAKE_VIEWER_NO_READY", "1"}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    const auto serving = serving_viewer_start(record_);
    ASSERT_TRUE(serving);
    viewer_ = serving->at("pid").get<pid_t>();
    const auto answers = [&] { return error_lines_with(viewer::kStillStarting); };

    for (int close = 1; close <= 2; ++close) {
        ASSERT_TRUE(ask_to_close(window->id));
        ASSERT_TRUE(eventually([&] { return answers() == close; })) << read_file(err_file_);
    }
    terminal_->type("\x03");
    ASSERT_TRUE(eventually([&] { return answers() == 3; })) << read_file(err_file_);
    EXPECT_TRUE(process_alive(program_));
    EXPECT_FALSE(fs::exists(exit_file_));

    terminal_->type("\x03");
    ASSERT_TRUE(eventually([&] { return fs::exists(exit_file_); })) << read_file(err_file_);
    EXPECT_TRUE(eventually([&] { return read_file(exit_file_) == "130\n"; })) << read_file(exit_file_);
    expect_all_ended();
    EXPECT_EQ(answers(), 3);
    EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
}

// The shell hangs up its job and the terminal its foreground group: the
// program hears the same request twice and asks once.
TEST_F(EndingProgram, ClosingTheTerminalReviewsTheWorkOnce) {
    start_in_terminal(reviewing_viewer(std::string("[") + kQuit + "]"));
    page_up();

    terminal_->close_terminal();
    ASSERT_TRUE(eventually([&] { return requests_for("/review-shown") == 1; }))
        << "no review: " << read_file(err_file_);
    expect_all_ended();
    EXPECT_EQ(requests_for("/review-shown"), 1);
    EXPECT_NE(requests_for("/api/desktop-quit/prepare"), 0) << "the work was not put away";
    EXPECT_EQ(error_lines_with(viewer::kReviewingInWindow), 1) << read_file(err_file_);
}

// Ctrl-Z (or SIGTTIN, SIGTTOU, as the terminal sends them to a job that
// reads or writes in the background) stops the job as a person sees it: the
// launcher, the program and the web engine's helpers in its group (the
// window freezes), and the shell lists the job as stopped. `fg` or `bg`
// continues all of it; the next request reaches the program and reviews the
// work.
TEST_F(EndingProgram, CtrlZStopsTheProgramAndFgOrBgContinuesIt) {
    struct Case {
        int stop;            // 0: Ctrl-Z typed; else the signal sent to the launcher
        const char* resume;  // typed after the stop
        const char* end;     // typed once it runs again
    };
    const Case cases[] = {{0, "fg\n", "\x03"}, {0, "bg\n", "kill %1\n"}, {SIGTTIN, "fg\n", "\x03"},
                          {SIGTTOU, "bg\n", "kill %1\n"}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stop ? strsignal(c.stop) : "Ctrl-Z") + ", then " + c.resume);
        record_ = files_.path / ("record-" + std::to_string(++row) + ".jsonl");
        start_in_terminal(reviewing_viewer(std::string("[") + kQuit + "]"));
        page_up();
        const pid_t web = child_named(program_, "WebKitWebProc");
        ASSERT_GT(web, 0);

        if (c.stop == 0) {
            terminal_->type("\x1a");
        } else {
            ASSERT_EQ(::kill(launcher_, c.stop), 0);
        }
        for (const pid_t stopped : {launcher_, program_, web}) {
            EXPECT_TRUE(eventually([&] { return process_state(stopped) == 'T'; }))
                << stopped << " is " << process_state(stopped);
        }
        const auto jobs = files_.path / ("jobs-" + std::to_string(row));
        terminal_->type("jobs -l > " + jobs.string() + "\n");
        EXPECT_TRUE(eventually([&] { return read_file(jobs).find("Stopped") != std::string::npos; }))
            << read_file(jobs);
        EXPECT_EQ(requests_for("/review-shown"), 0);

        terminal_->type(c.resume);
        for (const pid_t continued : {launcher_, program_, web}) {
            EXPECT_TRUE(eventually([&] {
                const char state = process_state(continued);
                return state != 'T' && state != 0;
            })) << continued << " is " << process_state(continued);
        }
        terminal_->type(c.end);
        EXPECT_TRUE(eventually([&] { return requests_for("/review-shown") == 1; }))
            << "no review: " << read_file(err_file_);
        expect_all_ended();
        EXPECT_EQ(requests_for("/review-shown"), 1);
        EXPECT_NE(requests_for("/api/desktop-quit/prepare"), 0) << "the work was not put away";
        terminal_.reset();
    }
}

// A stopped launcher cannot run: a program killed while the job is stopped
// stays a zombie until the job is continued or killed. Then the launcher
// reaps it and ends, and nothing of the run is left.
TEST_F(EndingProgram, AProgramKilledWhileTheJobIsStoppedEndsWithTheJob) {
    start_in_terminal(reviewing_viewer(std::string("[") + kQuit + "]"));
    page_up();
    terminal_->type("\x1a");
    ASSERT_TRUE(eventually([&] { return process_state(launcher_) == 'T'; }));

    ASSERT_EQ(::kill(program_, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return process_state(program_) == 'Z'; }));
    terminal_->type("kill %1\n");
    expect_all_ended();
    EXPECT_EQ(requests_for("/review-shown"), 0);
}

// A closing terminal's shell sends its stopped job SIGHUP and SIGTERM, each
// with SIGCONT: one request. The review shows once; kept working, the
// program goes on, and still answers its launcher.
TEST_F(EndingProgram, ClosingTheTerminalOfAStoppedJobReviewsTheWorkOnce) {
    start_in_terminal(reviewing_viewer(std::string("[") + kStay + ", " + kQuit + "]"));
    page_up();
    terminal_->type("\x1a");
    ASSERT_TRUE(eventually([&] { return process_state(program_) == 'T'; }));
    ASSERT_TRUE(eventually([&] { return process_state(launcher_) == 'T'; }));

    terminal_->close_terminal();
    ASSERT_TRUE(eventually([&] { return requested_stay(); })) << "no review: " << read_file(err_file_);
    // Long after what one closing shell sends together.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(process_alive(program_)) << read_file(err_file_);
    EXPECT_NE(process_state(program_), 'T');
    EXPECT_EQ(requests_for("/review-shown"), 1);

    ASSERT_EQ(::kill(launcher_, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return requests_for("/review-shown") == 2; }));
    expect_all_ended();
    EXPECT_NE(requests_for("/api/desktop-quit/prepare"), 0) << "the work was not put away";
}

// Without a session bus the launcher gives the program one of its own. What
// the run starts (the bus, the accessibility bus and its registry, the web
// engine's helpers, the runtime) takes the ending signals as usual, and
// nothing of it outlives the program.
TEST_F(EndingProgram, WithoutASessionBusNothingItStartsHoldsTheEndingSignalsOrOutlivesIt) {
    const std::string mark = "CORVANE_TEST_RUN=" + files_.path.filename().string();
    unset_env_ = {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"};
    start({{"CORVANE_TEST_RUN", files_.path.filename().string()}}, err_file_);
    ASSERT_TRUE(shown_window());
    viewer_ = viewer_page_loaded();
    ASSERT_GT(viewer_, 0);

    std::set<std::string> names;
    for (const auto& process : processes_started_with(mark)) {
        names.insert(process.name);
        if (process.pid == child_->pid() || process.pid == program_pid()) continue;
        EXPECT_EQ(held_ending_signals(process.pid), "") << process.name << " " << process.pid;
    }
    for (const char* expected : {"dbus-daemon", "WebKitWebProces", "WebKitNetworkPr"}) {
        EXPECT_TRUE(names.contains(expected)) << expected << " did not run";
    }
    // The launcher takes the signals as they come; the program catches them.
    EXPECT_EQ(held_ending_signals(program_pid()), "");

    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    expect_clean_end();
    std::string left;
    const bool none_left = eventually([&] {
        left.clear();
        for (const auto& process : processes_started_with(mark)) {
            left += std::to_string(process.pid) + " " + process.name + "\n";
        }
        return left.empty();
    });
    EXPECT_TRUE(none_left) << "left behind:\n" << left;
    EXPECT_EQ(read_file(err_file_).find("session bus"), std::string::npos) << read_file(err_file_);
}

}  // namespace
}  // namespace corvane::test
