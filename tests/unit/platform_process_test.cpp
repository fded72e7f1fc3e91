/*
 * Runs real programs to check how children are started, waited for and killed. A Command holds the
 * program, arguments, environment changes, folder and streams; spawn turns it into a Child or an
 * error text. Shell scripts and cat serve as children, because their output, or their end once the
 * input closes, shows what they were given. Open pipes, session and signal state are read from
 * /proc, so the tests need Linux.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// Takes over the descriptor, which is closed on return. A pipe ends only when every copy of its
// write end is closed, so this can wait for grandchildren too. A read cut short by a signal is
// repeated; another error ends the text where it is.
std::string read_to_end(UniqueFd fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

Command shell(std::string script, std::vector<std::string> args = {}) {
    Command command;
    command.program = "/bin/sh";
    // With sh -c, the word after the script becomes $0, so the caller's arguments start at $1.
    command.args = {"-c", std::move(script), "sh"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.out = Stdio::pipe();
    return command;
}

// A child that runs until its standard input is closed.
Child start_cat(bool new_session = true) {
    Command command;
    command.program = "/bin/cat";
    command.in = Stdio::pipe();
    command.out = Stdio::null();
    command.new_session = new_session;
    auto child = spawn(std::move(command));
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(*child);
}

// The #! line lets the system start the file as a program; a mode such as 0644 makes one that can
// be found but not run.
void write_script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
    ASSERT_TRUE(replace_file_atomically(path, "#!/bin/sh\n" + body + "\n", mode));
}

// The links in the fd folder read pipe:[inode], with the same text for both ends and in each
// process that holds one, so names can be compared between processes. An entry whose link cannot
// be read is skipped.
std::set<std::string> open_pipes_of(pid_t pid) {
    std::set<std::string> pipes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with("pipe:")) pipes.insert(target.string());
    }
    return pipes;
}

std::string pipe_name(int fd) {
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

TEST(ProcessEnvironment, ChangesApplyInOrderOverTheBase) {
    Command command;
    command.base = Environment({{"KEEP", "1"}, {"DROP", "2"}, {"CHANGE", "3"}});
    command.set_env("CHANGE", "first");
    command.set_env("NEW", "4");
    command.remove_env("DROP");
    command.set_env("CHANGE", "second");  // replaces the earlier change
    command.set_env("GONE", "5");
    command.remove_env("GONE");

    // Six calls on four names leave four entries: a later change replaces the earlier one for its
    // name, and a removal is kept as an entry too.
    EXPECT_EQ(command.env.size(), 4u);
    // A changed variable keeps its place from the base, and a new one goes to the end.
    EXPECT_EQ(effective_environment(command).vars(),
              (std::vector<EnvVar>{{"KEEP", "1"}, {"CHANGE", "second"}, {"NEW", "4"}}));
}

TEST(ProcessEnvironment, WithoutBaseStartsFromThisProcess) {
    Command command;
    command.set_env("CORVANE_TEST_ADDED", "yes");
    const Environment env = effective_environment(command);
    const char* path = ::getenv("PATH");
    // PATH may be unset here; the expected value is then nullopt, because a string cannot be built
    // from a null pointer.
    EXPECT_EQ(env.get("PATH"), path ? std::optional<std::string>(path) : std::nullopt);
    EXPECT_EQ(env.get("CORVANE_TEST_ADDED"), "yes");
}

TEST(Spawn, ChildSeesArgumentsAndEnvironmentAndWritesBothPipes) {
    // The brackets make an empty argument visible as [], and a literal $HOME proves that no shell
    // expanded the arguments on the way. ${B-unset} tells a removed variable from an empty one.
    Command command = shell(R"(printf '[%s]' "$@"; printf '%s|%s|%s' "$A" "${B-unset}" "$C" >&2)",
                            {"a b", "", "'q'", "$HOME"});
    command.err = Stdio::pipe();
    command.base = Environment({{"A", "base"}, {"B", "base"}});
    command.set_env("A", "changed");
    command.remove_env("B");
    command.set_env("C", "added = with spaces");

    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->stdin_fd().valid());
    // Reading one pipe to its end before the other works because the output is tiny; a child that
    // filled the stderr pipe meanwhile would block.
    EXPECT_EQ(read_to_end(child->take_stdout()), "[a b][]['q'][$HOME]");
    EXPECT_EQ(read_to_end(child->take_stderr()), "changed|unset|added = with spaces");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST(Spawn, ExitStatusReportsCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
        std::optional<int> signal;
    };
    // A child ended by a signal gets 128 plus the signal number as its code, as in a shell:
    // SIGKILL is 9, so 137, and SIGTERM is 15, so 143.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"exit 255", 255, std::nullopt},
        {"kill -9 $$", 128 + SIGKILL, SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Command command = shell(c.script);
        command.out = Stdio::inherit();
        auto child = spawn(std::move(command));
        ASSERT_TRUE(child) << child.error();
        auto status = child->wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->code, c.code);
        EXPECT_EQ(status->signal, c.signal);
        EXPECT_EQ(status->success(), c.code == 0);
    }
}

TEST(Spawn, BareNameIsSearchedInTheChildsPath) {
    test::TempDir dir;
    write_script(dir.path / "corvane-probe", "echo found");
    // If this process could find the name in its own PATH, a successful start would not show that
    // the child's PATH was used.
    ASSERT_FALSE(find_in_path("corvane-probe", ::getenv("PATH") ? ::getenv("PATH") : ""));

    Command found;
    found.program = "corvane-probe";
    // The first entry does not exist and has to be passed over.
    found.set_env("PATH", "/nonexistent:" + dir.path.string() + ":/usr/bin:/bin");
    found.out = Stdio::pipe();
    auto child = spawn(std::move(found));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(read_to_end(child->take_stdout()), "found\n");
    EXPECT_TRUE(child->wait()->success());

    // The parent finds sh, but the child has no PATH to search.
    Command missing;
    missing.program = "sh";
    missing.remove_env("PATH");
    auto refused = spawn(std::move(missing));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::strerror(ENOENT));
}

TEST(Spawn, EmptyPathEntryMeansTheChildsWorkingFolder) {
    test::TempDir dir;
    write_script(dir.path / "corvane-here", "pwd");
    Command command;
    command.program = "corvane-here";
    command.cwd = dir.path;
    // Two colons in a row make an empty entry, which stands for the current folder. Here that must
    // be the child's cwd, which pwd then prints, not the folder of this process.
    command.set_env("PATH", "/nonexistent::/usr/bin:/bin");
    command.out = Stdio::pipe();
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(read_to_end(child->take_stdout()), dir.path.string() + "\n");
    EXPECT_TRUE(child->wait()->success());
}

TEST(Spawn, ProgramsThatCannotRunAreErrors) {
    test::TempDir dir;
    write_script(dir.path / "not-executable", "exit 0", 0644);
    // The failure is reported by spawn itself, so there is no child to wait for. EACCES tells a
    // file without execute permission from a missing one, which gives ENOENT.
    const struct {
        std::string program;
        int error;
    } cases[] = {
        {"/nonexistent/program", ENOENT},
        {"corvane-no-such-program", ENOENT},
        {"", ENOENT},
        {(dir.path / "not-executable").string(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Command command;
        command.program = c.program;
        command.set_env("PATH", dir.path.string() + ":/usr/bin:/bin");
        auto child = spawn(std::move(command));
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), std::strerror(c.error));
    }
}

TEST(Spawn, NullAndFileStreams) {
    test::TempDir dir;
    const fs::path log = dir.path / "log";
    auto file = open_for_append(log);
    ASSERT_TRUE(file) << file.error();

    // The script reports where its streams 0 and 2 lead through its standard output, which goes to
    // the log.
    Command command = shell("readlink /proc/$$/fd/0 /proc/$$/fd/2; cat; echo end");
    command.in = Stdio::null();
    // Only the number is passed and file still owns the descriptor, so it must stay open until
    // spawn has returned.
    command.out = Stdio::file(file->get());
    command.err = Stdio::null();
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->take_stdout().valid());
    EXPECT_TRUE(child->wait()->success());
    // cat saw the end of its input at once.
    EXPECT_EQ(read_file(log), "/dev/null\n/dev/null\nend\n");
}

TEST(Child, TryWaitBeforeAndAfterExitAndRepeatedWaits) {
    Child child = start_cat();
    auto running = child.try_wait();
    ASSERT_TRUE(running) << running.error();
    // The outer result tells whether the check worked, the inner optional whether the child has
    // ended. There is no race, since cat cannot finish while its input is open.
    EXPECT_FALSE(running->has_value());

    // Closing our end gives cat the end of its input, and it exits with 0. Waiting before this
    // would never return.
    child.take_stdin().reset();
    auto status = child.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success());

    // Reaped once; the status stays and nothing is signalled any more.
    auto again = child.try_wait();
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->code, 0);
    EXPECT_EQ(child.wait()->code, 0);
    // After the reaping the pid may belong to another process, so kill must report success without
    // sending a signal.
    EXPECT_TRUE(child.kill());
}

TEST(Child, WaitForTimesOutThenKillEndsTheChild) {
    Child child = start_cat();
    auto waited = child.wait_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_FALSE(waited->has_value());

    ASSERT_TRUE(child.kill());
    // Five minutes only guard against a hang; the child is expected to end at once.
    auto ended = child.wait_for(std::chrono::minutes(5));
    ASSERT_TRUE(ended && ended->has_value());
    EXPECT_EQ((*ended)->signal, SIGKILL);
    EXPECT_EQ((*ended)->code, 128 + SIGKILL);
    EXPECT_FALSE((*ended)->success());
}

TEST(Child, KillReachesTheWholeSession) {
    // The grandchild holds our stdout pipe: the pipe ends only when it is gone too.
    Command command = shell("sleep 600 & echo started; wait");
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    UniqueFd out = child->take_stdout();
    char line[8] = {};
    // "started" and its line feed are 8 bytes. The shell prints them after starting sleep, so the
    // grandchild exists before the kill.
    ASSERT_EQ(::read(out.get(), line, sizeof line), 8);
    ASSERT_EQ(std::string(line, sizeof line), "started\n");

    ASSERT_TRUE(child->kill());
    EXPECT_EQ(child->wait()->signal, SIGKILL);
    // A generous guard only, so that a surviving grandchild fails the test
    // instead of hanging it.
    pollfd ended{out.get(), POLLIN, 0};
    // poll returns 1 for bytes and for a hang-up alike; the empty read after it shows that it was
    // the hang-up.
    ASSERT_EQ(::poll(&ended, 1, 60'000), 1);
    EXPECT_EQ(read_to_end(std::move(out)), "");
}

TEST(Child, NewSessionMakesTheChildItsLeader) {
    for (const bool new_session : {true, false}) {
        SCOPED_TRACE(new_session);
        Child child = start_cat(new_session);
        std::ifstream stat_file("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string stat_line;
        std::getline(stat_file, stat_line);
        // The program name in the second field may hold spaces or parentheses itself, so the split
        // starts behind the last ')'. The 2 skips that and the space, which leaves the state as
        // the first field.
        std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;

        EXPECT_EQ(parent, ::getpid());
        // A session leader's session and group ids equal its own pid; otherwise the child stays in
        // the session and group of this process.
        EXPECT_EQ(session, new_session ? child.pid() : ::getsid(0));
        EXPECT_EQ(group, new_session ? child.pid() : ::getpgrp());
        child.take_stdin().reset();
        EXPECT_TRUE(child.wait()->success());
    }
}

TEST(Child, PipesAreNotInheritedByOtherChildren) {
    Child first = start_cat();
    // Read while this process still holds the descriptor, since the name comes from its own fd
    // folder.
    const std::string first_stdin = pipe_name(first.stdin_fd().get());
    Child second = start_cat();

    // With a copy of the write end in the second child, the first would never see its input end,
    // and the wait below would hang; ASSERT stops before that.
    ASSERT_EQ(open_pipes_of(second.pid()).count(first_stdin), 0u);
    ASSERT_EQ(open_pipes_of(first.pid()).count(pipe_name(second.stdin_fd().get())), 0u);

    // So closing our end alone ends the first child's input while the second runs.
    first.take_stdin().reset();
    EXPECT_TRUE(first.wait()->success());
    EXPECT_FALSE(second.try_wait()->has_value());
    second.take_stdin().reset();
    EXPECT_TRUE(second.wait()->success());
}

TEST(Child, DescriptorsInheritedWithoutCloseOnExecStayBehind) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // deliberately without O_CLOEXEC
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    // Exec alone would keep both ends open, so their absence shows that starting the child drops
    // what it was not given.
    Child child = start_cat();
    const auto held = open_pipes_of(child.pid());
    EXPECT_EQ(held.count(pipe_name(read_end.get())), 0u);
    EXPECT_EQ(held.count(pipe_name(write_end.get())), 0u);
    child.take_stdin().reset();
    EXPECT_TRUE(child.wait()->success());
}

TEST(Child, StartsWithDefaultSignalsAndAnEmptyMask) {
    // Ignored signals and the blocked mask both survive an exec, so the child starts with defaults
    // only if they are reset on the way.
    struct sigaction ignore{}, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

    Command command;
    command.program = "/bin/cat";
    command.args = {"/proc/self/status"};
    command.out = Stdio::pipe();
    // The old mask and action go back right after the spawn, before the ASSERT, which returns on
    // failure and would leave SIGPIPE ignored for the whole test program.
    auto child = spawn(std::move(command));
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_action, nullptr);
    ASSERT_TRUE(child) << child.error();

    std::istringstream status(read_to_end(child->take_stdout()));
    EXPECT_TRUE(child->wait()->success());
    int seen = 0;
    for (std::string line; std::getline(status, line);) {
        for (const char* field : {"SigIgn:", "SigBlk:"}) {
            if (!line.starts_with(field)) continue;
            ++seen;
            // The masks are hexadecimal, with bit n - 1 for signal n: SIGPIPE is 13, so its bit is
            // 12, or 0x1000.
            const auto mask = std::stoull(line.substr(std::strlen(field)), nullptr, 16);
            EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
            EXPECT_EQ(mask & (1ull << (SIGUSR2 - 1)), 0u) << line;
        }
    }
    // Both lines must have been found, or the loop would pass without checking a thing.
    EXPECT_EQ(seen, 2);
}

TEST(Child, DroppedChildIsReapedWithoutBeingKilled) {
    test::TempDir dir;
    const fs::path marker = dir.path / "marker";
    pid_t pid = -1;
    // Lives outside the block so that the input stays open when the Child goes; otherwise the
    // script's read would end at that moment.
    UniqueFd in;
    {
        Command command = shell("read line; echo done > \"$1\"", {marker.string()});
        command.in = Stdio::pipe();
        command.out = Stdio::null();
        auto child = spawn(std::move(command));
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
        in = child->take_stdin();
    }
    // Still alive after the drop: it finishes its work when told to.
    ASSERT_EQ(::write(in.get(), "go\n", 3), 3);
    // The loop below sends signal 0, which only asks whether the pid exists. A zombie still
    // counts, so the loop ends once the child has been reaped.
    in.reset();
    // The background reaper takes it; no zombie remains to be waited for.
    while (::kill(pid, 0) == 0) ::usleep(1000);
    EXPECT_EQ(read_file(marker), "done\n");
}

TEST(FindInPath, SearchesEntriesInOrderForExecutableFiles) {
    test::TempDir dir;
    const fs::path first = dir.path / "first";
    const fs::path second = dir.path / "second";
    ASSERT_TRUE(platform::create_directories(first));
    ASSERT_TRUE(platform::create_directories(second));
    write_script(first / "tool", "exit 0");
    write_script(second / "tool", "exit 0");
    write_script(first / "plain", "exit 0", 0644);
    write_script(second / "plain", "exit 0");
    // Folders carry execute bits as well, so a look at permissions alone would take this one for a
    // program.
    ASSERT_TRUE(platform::create_directories(first / "folder"));

    const std::string path = "/nonexistent:" + first.string() + ":" + second.string();
    // A program with a slash comes back as given and the path is not used: /abs/tool is returned
    // even with no path at all.
    const struct {
        std::string program;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    } cases[] = {
        {"tool", path, (first / "tool").string()},
        {"plain", path, (second / "plain").string()},  // the first is not executable
        {"folder", path, std::nullopt},
        {"missing", path, std::nullopt},
        {"tool", std::nullopt, std::nullopt},
        {"tool", "", std::nullopt},  // the current folder, which has no tool
        {"sub/tool", path, "sub/tool"},
        {"/abs/tool", std::nullopt, "/abs/tool"},
        {"", path, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " in " + c.path.value_or("<none>"));
        EXPECT_EQ(find_in_path(c.program, c.path), c.expected);
    }
}

}  // namespace
}  // namespace corvane::platform
