// The real binary in a temporary install, under Xvfb with a private session
// bus, with the stand-in viewer as its installed runtime: the window opens
// the viewer, the viewer child holds only its own pipes, and it does not
// outlive a shell that is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "browser/settings.h"
#include "common/json.h"
#include "platform/process.h"
#include "support/browser_model.h"
#include "support/install_fixture.h"
#include "support/run_process.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Runs a command on a private X display of its own.
constexpr const char* kWithDisplay = CORVANE_SOURCE_DIR "/tests/support/with-display";
using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds or `limit` has passed.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    // The condition is tested before the first sleep, so one that already holds costs no wait. A
    // steady clock keeps a change of the system time from stretching or cutting the limit.
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        // One last test after the deadline: if this thread slept past the limit, a condition that
        // came true meanwhile still counts.
        if (Clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pipe and socket objects a process holds, by descriptor.
std::map<int, std::string> channels_of(pid_t pid) {
    std::map<int, std::string> channels;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    // With an error code, opening the folder of a process that has gone gives an empty range
    // instead of an exception, so the caller gets an empty map.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto target = fs::read_symlink(entry.path(), error);
        // A descriptor can be closed between its listing and the reading of its link; such an
        // entry is skipped.
        if (error) continue;
        const std::string text = target.string();
        // Linux shows these links as "pipe:[number]" and "socket:[number]", where the number
        // identifies the object. Both ends of one pipe show the same text, so equal texts in two
        // processes mean that they share that channel. Files, devices and folders are left out.
        if (text.starts_with("pipe:") || text.starts_with("socket:")) {
            channels[std::stoi(entry.path().filename().string())] = text;
        }
    }
    return channels;
}

// Starts the shell with folders, display and session bus of its own, and holds each test back
// until a viewer is serving. From the viewer's record it takes the two process ids that the tests
// inspect and kill. Fixtures derived from it change the start through `extend`, which runs inside
// SetUp just before the spawn.
class ViewerE2E : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"home", "config", "data", "cache", "run"}) {
            fs::create_directories(user.path / folder);
        }
        // The XDG rules ask for a runtime folder that only its owner can enter, so the mode is set
        // rather than left to the umask.
        fs::permissions(user.path / "run", fs::perms::owner_all);
        platform::Command command;
        command.program = kWithDisplay;
        // `dbus-run-session` starts a session bus for the command it runs and ends that bus with
        // the command, so nothing here talks to the bus of the desktop the tests run on.
        command.args = {"dbus-run-session", "--", install.executable.string()};
        command.set_env("HOME", (user.path / "home").string());
        command.set_env("XDG_CONFIG_HOME", (user.path / "config").string());
        command.set_env("XDG_DATA_HOME", (user.path / "data").string());
        command.set_env("XDG_CACHE_HOME", (user.path / "cache").string());
        command.set_env("XDG_RUNTIME_DIR", (user.path / "run").string());
        command.set_env("FAKE_VIEWER_RECORD", record.string());
        command.remove_env("CORVANE_BIN");
        // Without these removals the command would start with the display and session bus
        // addresses of whoever runs the tests.
        command.remove_env("DISPLAY");
        command.remove_env("DBUS_SESSION_BUS_ADDRESS");
        command.in = platform::Stdio::null();
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::null();
        // Called after the defaults are set, so that an override can replace them, as SignInsE2E
        // does with standard error. It comes before the spawn, so files written by an override are
        // in place when the shell starts.
        extend(command);
        // A local of SetUp: it lives through the spawn and the wait for the serving viewer, and is
        // released when SetUp returns, on a failed assertion too.
        const test::ViewerPortTurn turn;
        auto started = platform::spawn(std::move(command));
        ASSERT_TRUE(started) << started.error();
        session.emplace(std::move(*started));

        // The viewer child records its start; the shell's process id is in its
        // environment. The viewer that serves is the one that listens: a start
        // that lost the port to a parallel test has ended and been replaced.
        std::optional<Json> serving;
        // A timeout here ends SetUp and skips the test body, but TearDown still runs, with
        // `viewer_pid` still 0.
        ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
            serving = test::serving_viewer_start(record);
            return serving.has_value();
        }));
        const Json& start = *serving;
        viewer_pid = start.at("pid").get<pid_t>();
        // The viewer's own id is recorded as a number, but the shell's comes from an environment
        // variable, which is text, hence the conversion.
        shell_pid = std::stoi(start.at("env").at("CORVANE_DESKTOP_PID").get<std::string>());
    }

    void TearDown() override {
        // `session` is empty when the spawn failed, so there is no group to end.
        if (session) end_process_group(*session);
        // The viewer may already have ended, as in the test that kills the shell. The check for a
        // positive id matters: with 0, `kill` would signal this test program's own process group.
        if (viewer_pid > 0 && process_alive(viewer_pid)) ::kill(viewer_pid, SIGKILL);
    }

    // More of the shell's environment, for fixtures that need it.
    virtual void extend(platform::Command&) {}

    // The web view of window main asked the viewer for its page with the token.
    bool viewer_page_requested() {
        const std::string token = test::read_viewer_events(record, "listening").at(0).at("token");
        return within(std::chrono::seconds(60), [&] {
            for (const auto& request : test::read_viewer_events(record, "request")) {
                // The whole path must match. With the token "abc", "/?token=abc" counts, while
                // "/?token=abc&session=x" or the page without a token does not.
                if (request.at("path") == "/?token=" + token) return true;
            }
            return false;
        });
    }

    TestInstall install;
    TempDir user;
    // Built from `user.path`, so `user` has to stay declared before it: members are initialized in
    // the order of their declaration.
    fs::path record = user.path / "record.jsonl";
    std::optional<platform::Child> session;
    pid_t viewer_pid = 0;
    pid_t shell_pid = 0;
};

TEST_F(ViewerE2E, WindowGoesFromTheSplashPageToTheViewer) {
    const std::string token = test::read_viewer_events(record, "listening").at(0).at("token");
    // Ensures that the loop below meets at least one matching request; otherwise it could end
    // without checking anything.
    ASSERT_TRUE(viewer_page_requested());
    for (const auto& request : test::read_viewer_events(record, "request")) {
        if (request.at("path") != "/?token=" + token) continue;
        // A substring search, so the rest of the user agent may vary between web view versions.
        // The version number is spelled out here and has to change along with the one the shell
        // sends.
        EXPECT_NE(request.at("headers").value("user-agent", "").find("CorvaneDesktop/0.8.0"),
                  std::string::npos);
    }
}

// Every proxy variable names a loopback port that refuses connections: it is
// held bound, never listening, for the test's whole life.
class ViewerBehindProxyE2E : public ViewerE2E {
protected:
    void extend(platform::Command& command) override {
        // Close-on-exec keeps the socket in this process alone, so closing it in TearDown really
        // frees the port.
        refusing_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(refusing_, 0);
        // Zeroed, so the port is 0 and `bind` lets the kernel choose a free one. Parallel tests
        // therefore do not compete for a fixed number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(refusing_, reinterpret_cast<sockaddr*>(&address), size), 0);
        // Reads back the port that the kernel chose. Since `listen` is never called, connections
        // to it are refused, and the binding keeps other programs from taking the port and
        // answering there.
        ASSERT_EQ(::getsockname(refusing_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        // The port is stored in network byte order. Port 8080 is the bytes 1F 90, which a
        // little-endian machine would read as 36895 without `ntohs`.
        proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        for (const char* name : kProxyVariables) command.set_env(name, proxy);
        // An inherited exemption for loopback addresses would let the window reach the viewer
        // directly for that reason alone, and the test would prove nothing.
        command.remove_env("no_proxy");
        command.remove_env("NO_PROXY");
    }

    void TearDown() override {
        // The shell and the viewer are ended first, so the port stays held for as long as they
        // could use it.
        ViewerE2E::TearDown();
        if (refusing_ >= 0) ::close(refusing_);
    }

    static constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                      "all_proxy"};
    std::string proxy;

private:
    int refusing_ = -1;
};

TEST_F(ViewerBehindProxyE2E, WindowReachesTheViewerDirectlyAndTheViewerKeepsTheProxy) {
    // The proxy refuses connections, so a page request that arrives at the viewer shows that the
    // web view did not go through it.
    ASSERT_TRUE(viewer_page_requested());
    const Json env = test::read_viewer_events(record, "start").at(0).at("env");
    // A variable missing from the viewer's environment reads as an empty string, which differs
    // from the proxy's address and fails with the variable's name.
    for (const char* name : kProxyVariables) EXPECT_EQ(env.value(name, ""), proxy) << name;
}

TEST_F(ViewerE2E, ViewerChildHoldsOnlyItsOwnPipes) {
    // The shell's own pipes and sockets; those it inherited from this test
    // program's surroundings (held here too) are not its own.
    std::set<std::string> around;
    for (const auto& [fd, channel] : channels_of(::getpid())) around.insert(channel);
    const auto shell = channels_of(shell_pid);
    // An empty map means that the shell's folder could not be read or holds no channels. Stopping
    // here shows that cause, where the stream checks below would only report pipes that the shell
    // does not hold.
    ASSERT_FALSE(shell.empty());
    std::set<std::string> held_by_shell;
    for (const auto& [fd, channel] : shell) {
        if (!around.contains(channel)) held_by_shell.insert(channel);
    }

    const auto viewer = channels_of(viewer_pid);
    for (int fd = 0; fd <= 2; ++fd) {
        ASSERT_TRUE(viewer.contains(fd)) << fd;
        EXPECT_TRUE(viewer.at(fd).starts_with("pipe:")) << viewer.at(fd);
        // The shell keeps one end of each standard stream's pipe and the viewer the other. Both
        // ends show the same text, so the viewer's has to be among the shell's own.
        EXPECT_TRUE(held_by_shell.contains(viewer.at(fd))) << "stream " << fd;
    }
    for (const auto& [fd, channel] : viewer) {
        if (fd <= 2) continue;
        // The viewer may open channels of its own, such as the socket it listens on. Only one that
        // the shell holds too is an error, since it would have leaked into the child.
        EXPECT_FALSE(held_by_shell.contains(channel)) << "descriptor " << fd << " " << channel;
    }
}

TEST_F(ViewerE2E, KillingTheShellEndsTheViewer) {
    // A viewer that had already ended would make the wait below succeed without the kill having
    // caused it.
    ASSERT_TRUE(process_alive(viewer_pid));
    // SIGKILL cannot be caught, so the shell gets no chance to stop its child. The viewer has to
    // end without the shell's help.
    ASSERT_EQ(::kill(shell_pid, SIGKILL), 0);
    EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return !process_alive(viewer_pid); }));
}

// ---- the built-in browser ----

// A viewer page that listens to the browser's state, calls the browser's
// controls in turn and reports each answer and each record to the stand-in,
// whose record keeps the posts.
constexpr const char* kBrowserPage = R"(<!doctype html><title>viewer</title><script>
(function () {
  var shell = window.__CORVANE_SHELL__;
  function report(kind, value) {
    return fetch("/fake-viewer/report?" + kind, { method: "POST", body: JSON.stringify(value) });
  }
  function call(request) {
    return shell.core.invoke("browser_chrome", { request: request }).then(
      function (value) { return report("answer", { request: request, value: value }); },
      function (error) { return report("answer", { request: request, error: String(error) }); });
  }
  shell.event.listen("corvane-browser-state", function (event) { report("pushed", event.payload); })
    .then(function () { return call({ op: "state" }); })
    .then(function () { return call({ op: "agentControl", enabled: true }); });
})();
</script>)";

class BrowserE2E : public ViewerE2E {
protected:
    fs::path home() const { return user.path / "home"; }
    // The macOS layout under HOME is used here as well; the XDG folders from SetUp play no part in
    // this path.
    fs::path settings_folder() const {
        return home() / "Library" / "Application Support" / "app.corvane.desktop" / "browser";
    }
    // Where the test install's login import helper script goes; the program
    // knows the helper's paths only when this file exists.
    fs::path helper_script() const {
        return install.resources / "runtime" / "corvane" / "desktop" / "browser" / "helper.js";
    }

    // The viewer page that window main shows.
    virtual std::string page() const { return kBrowserPage; }

    void extend(platform::Command& command) override {
        const fs::path page = user.path / "browser-page.html";
        // `this->` is needed because the local path `page` hides the method. The temporary stream
        // closes at the end of the statement, so the file is complete before the shell is spawned.
        std::ofstream(page) << this->page();
        command.set_env("FAKE_VIEWER_PAGE", page.string());
        // The tests look for the configuration in `.corvane` under the temporary HOME, so a
        // CORVANE_HOME inherited from the caller is kept out.
        command.remove_env("CORVANE_HOME");
        // Reached from SetUp and not from a constructor, so the call goes to the override of the
        // most derived fixture.
        prepare_home();
    }
    virtual void prepare_home() {}

    // The page's reports of one kind, in the order they reached the stand-in.
    std::vector<Json> reports(std::string_view kind) {
        std::vector<Json> found;
        for (const auto& request : read_viewer_events(record, "request")) {
            // The kind is the whole query: `reports("answer")` takes only posts to
            // "/fake-viewer/report?answer".
            if (request.at("path") != "/fake-viewer/report?" + std::string(kind)) continue;
            // A body that is not valid JSON is left out, so a caller sees it as a report that
            // never came.
            if (auto body = json::parse(request.at("body").get<std::string>())) {
                found.push_back(std::move(*body));
            }
        }
        return found;
    }
    std::optional<Json> answer_to(std::string_view op) {
        // Works with pages whose answers carry the request. The sign-in page reports a step number
        // instead, and `at("request")` would throw on its answers; those tests use `reported`.
        for (const auto& answer : reports("answer")) {
            if (answer.at("request").at("op") == op) return answer;
        }
        return std::nullopt;
    }
};

std::string read_bytes(const fs::path& path) {
    // Binary mode keeps the bytes as they are for exact comparisons. A file that cannot be opened
    // reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BrowserE2E, FirstStartStoresTheDefaultsAndThePageSeesEveryChange) {
    // The first start writes the defaults with a fresh "Default" profile.
    const fs::path settings = settings_folder() / "settings.json";
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return fs::exists(settings); }));
    std::optional<Json> state;
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        state = answer_to("state");
        return state.has_value();
    }));
    // Exactly one name: a temporary file left over from writing the settings would show up here as
    // a second.
    EXPECT_EQ(names_in(settings_folder()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(mode_of(settings), 0600u);
    const std::string text = read_bytes(settings);
    const auto stored = json::parse(text);
    ASSERT_TRUE(stored) << text;
    // The profile's id is new on each run, so it is taken from the file and spliced into the texts
    // expected below.
    const std::string id = stored->at("profiles").at(0).at("id");
    // Compared as text, not as JSON, which also fixes the order of the keys, the indent of two
    // spaces and the missing line break at the end.
    EXPECT_EQ(text, R"({
  "adBlocking": true,
  "adsAllowed": [],
  "approvedOrigins": [],
  "minReaderVersion": 1,
  "placement": "docked",
  "profiles": [
    {
      "id": ")" + id + R"(",
      "label": "Default"
    }
  ],
  "searchEngine": "duckduckgo",
  "signInOffer": null,
  "signIns": {},
  "storeProfiles": {},
  "version": 5
})");

    // The `state` control answers the record with that profile, and the
    // page's listener receives the same record after the call.
    ASSERT_TRUE(state->contains("value")) << state->dump();
    const Json& answer = state->at("value");
    EXPECT_EQ(answer.at("profiles"), Json::parse(R"([{"id":")" + id + R"(","label":"Default"}])"));
    EXPECT_EQ(answer.at("agentControl"), false);
    EXPECT_EQ(answer.at("supported"), false);
    EXPECT_EQ(find_key(answer, "token"), "");
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        const auto pushed = reports("pushed");
        // The whole record is compared, and anywhere in the list, since other pushes may arrive
        // before or after this one.
        return std::ranges::find(pushed, answer) != pushed.end();
    }));

    // Switching agent control on saves the viewer's tool groups; a later
    // record shows the flag on and the switch settled.
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        for (const auto& pushed : reports("pushed")) {
            // Both parts are needed: a record pushed during the switch can already show the flag
            // while `agentSwitch` still describes the change under way.
            if (pushed.at("agentControl") == true && pushed.at("agentSwitch").is_null()) {
                return true;
            }
        }
        return false;
    }));
    const auto agent_control = answer_to("agentControl");
    ASSERT_TRUE(agent_control);
    // The page sends `op` before `enabled`; the dumped text has the keys sorted. An answer with an
    // error would carry "error" in place of the null value.
    EXPECT_EQ(agent_control->dump(),
              R"({"request":{"enabled":true,"op":"agentControl"},"value":null})");
    const auto config = json::parse(read_bytes(home() / ".corvane" / "config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->at("mcp").at("toolGroups"), Json({"browser"}));
}

// A settings file of a newer format is read and never rewritten.
class BrowserNewerSettingsE2E : public BrowserE2E {
protected:
    // Version 7 is above the 5 that the shell writes. The uneven spacing, the line breaks and the
    // extra key would not survive a rewrite, and "brave" differs from the default engine, so the
    // answer shows whether the file was read.
    static constexpr const char* kNewer = "{\"version\": 7, \"searchEngine\": \"brave\",\n"
                                          "  \"future\": [1, 2, 3]}\n";
    void prepare_home() override {
        fs::create_directories(settings_folder());
        std::ofstream(settings_folder() / "settings.json", std::ios::binary) << kNewer;
    }
};

TEST_F(BrowserNewerSettingsE2E, StaysByteIdentical) {
    std::optional<Json> state;
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        state = answer_to("state");
        return state.has_value();
    }));
    // Shows that the file was really read; a shell that ignored it and fell back to the defaults
    // would answer "duckduckgo".
    EXPECT_EQ(state->at("value").at("searchEngine"), "brave");
    EXPECT_EQ(read_bytes(settings_folder() / "settings.json"), kNewer);
    EXPECT_EQ(names_in(settings_folder()), std::set<std::string>{"settings.json"});
}

// ---- imported sign-ins and profiles ----

// A viewer page that runs its steps in turn: each calls a control and
// reports the answer; a step that starts a worker then reports as its outcome
// the first `cookieLoad` pushed after the call that has left "reading",
// "loading" and "clearing" and is new: one that follows a busy state, or
// differs from the previous outcome (pushes coalesce, so the busy state may
// never be seen, and the previous outcome may still arrive after the call).
// "$created" in a request stands for the profile the last `createProfile`
// made.
constexpr const char* kSignInPage = R"(<!doctype html><title>viewer</title><script>
(function () {
  var shell = window.__CORVANE_SHELL__;
  var steps = STEPS;
  var created = null;
  var last = null;
  var pending = null;
  function report(kind, value) {
    return fetch("/fake-viewer/report?" + kind, { method: "POST", body: JSON.stringify(value) });
  }
  function fill(request) {
    var text = JSON.stringify(request).split("$created").join(created);
    return JSON.parse(text);
  }
  function finish() {
    if (!pending || !pending.answered || pending.outcome === undefined) return;
    var step = pending;
    pending = null;
    report("outcome", { step: step.index, cookieLoad: step.outcome }).then(step.resolve);
  }
  function run(index) {
    if (index >= steps.length) return report("done", {});
    var request = fill(steps[index].request);
    return new Promise(function (resolve) {
      var step = { index: index, busy: false, answered: false, outcome: undefined,
                   resolve: resolve };
      pending = steps[index].wait ? step : null;
      shell.core.invoke("browser_chrome", { request: request }).then(function (value) {
        if (request.op === "createProfile") created = value.profile;
        report("answer", { step: index, value: value });
        if (!steps[index].wait) return resolve();
        step.answered = true;
        finish();
      }, function (error) {
        pending = null;
        report("answer", { step: index, error: String(error) }).then(resolve);
      });
    }).then(function () { return run(index + 1); });
  }
  shell.event.listen("corvane-browser-state", function (event) {
    var load = event.payload.cookieLoad;
    if (!pending || pending.outcome !== undefined || !load) return;
    if (["reading", "loading", "clearing"].indexOf(load.state) >= 0) {
      pending.busy = true;
      return;
    }
    var text = JSON.stringify(load);
    if (!pending.busy && text === last) return;
    last = text;
    pending.outcome = load;
    finish();
  }).then(function () { return run(0); });
})();
</script>)";

// Runs a list of sign-in or profile controls against a prepared settings file. A derived fixture
// gives the list in `steps`, the page works through it alone, and the test waits for `page_done`
// before it reads answers and outcomes by step number. The shell's standard error goes to a file
// so that its diagnostics can be checked.
class SignInsE2E : public BrowserE2E {
protected:
    static constexpr const char* kPaired = "11111111-1111-4111-8111-111111111111";
    static constexpr const char* kUnpaired = "22222222-2222-4222-8222-222222222222";

    virtual Json steps() const = 0;
    virtual bool with_database() const { return true; }

    std::string page() const override {
        std::string text = kSignInPage;
        // The capitals occur once in the script, as the value of `steps`. Dumped JSON is also a
        // valid script literal, so it can take that place directly.
        text.replace(text.find("STEPS"), 5, steps().dump());
        return text;
    }

    void extend(platform::Command& command) override {
        // The base part comes first, as it writes the page and the home folder. The redirection
        // below then replaces the null standard error that SetUp chose.
        BrowserE2E::extend(command);
        fs::create_directories(helper_script().parent_path());
        std::ofstream(helper_script()) << "// the login import helper\n";
        // Close-on-exec keeps this descriptor itself out of the child, which gets the file only as
        // its standard error.
        errors_fd_ = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(errors_fd_, 0);
        command.err = platform::Stdio::file(errors_fd_);
    }

    void TearDown() override {
        BrowserE2E::TearDown();
        if (errors_fd_ >= 0) ::close(errors_fd_);
    }

    void prepare_home() override {
        browser::BrowserSettings settings;
        settings.profiles = {{kPaired, "Work"}, {kUnpaired, "Home"}};
        // Only the "Work" profile is paired with a store, while both have a sign-in record. The
        // tests use the difference to tell which entries a control removes.
        settings.profile_store = {{kPaired, "store-1"}};
        settings.sign_ins = {{kPaired, {"Chrome", "chrome", "Person 1", "Default", 1700000000000, 2, 5}},
                             {kUnpaired, {"Firefox", "firefox", "default", "abc.default", 1700000000001, 1, 1}}};
        // Written by the program's own serializer, so the file already has the form the shell
        // would save. The text is kept for the comparison of bytes after a failed clear.
        fixture_ = browser::serialize_settings(settings);
        fs::create_directories(settings_folder() / "profiles");
        std::ofstream(settings_folder() / "settings.json", std::ios::binary) << fixture_;
        // The content is no real database; what the tests vary is whether the file is there. With
        // it, clearing "Work" ends as failed, without it as cleared.
        if (with_database()) std::ofstream(settings_folder() / "profiles" / "profiles.sqlite") << "db";
    }

    // Waits until the page has run every step.
    bool page_done() {
        return within(std::chrono::seconds(60), [&] { return !reports("done").empty(); });
    }
    std::optional<Json> reported(std::string_view kind, std::size_t step) {
        for (const auto& report : reports(kind)) {
            if (report.at("step") == step) return report;
        }
        return std::nullopt;
    }
    Json outcome(std::size_t step) {
        const auto found = reported("outcome", step);
        // A missing report gives a plain string, which equals none of the expected objects. The
        // comparison then fails with a readable text instead of an exception.
        return found ? found->at("cookieLoad") : Json("no outcome");
    }
    // Null when the file is missing or does not parse, so a caller that polls while the shell may
    // be saving has to test for an object before it uses `at`.
    Json stored() { return json::parse(read_bytes(settings_folder() / "settings.json")).value_or(Json()); }
    // The shell's standard-error lines that start with `prefix`.
    std::vector<std::string> error_lines(std::string_view prefix) {
        std::vector<std::string> lines;
        std::istringstream in(read_bytes(errors));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
        return lines;
    }

    fs::path errors = user.path / "errors.txt";
    std::string fixture_;

private:
    int errors_fd_ = -1;
};

class SignInListAndLoadE2E : public SignInsE2E {
protected:
    Json steps() const override {
        // The order counts. Step 0 ends with revision 0 for the "Home" profile; step 2 sends that
        // revision and gets as far as finding no sign-ins, while step 3 sends 1 and is told that
        // they changed. Neighbouring steps also need different outcomes, because the page ignores
        // a repeated one unless it saw a busy state in between.
        return Json::array({
            {{"request", {{"op", "signInSites"}, {"profile", kUnpaired}}}, {"wait", true}},
            {{"request", {{"op", "signInSites"}, {"profile", kPaired}}}, {"wait", true}},
            {{"request", {{"op", "loadSignIns"}, {"profile", kUnpaired}, {"revision", 0},
                          {"hosts", {"a.example"}}}},
             {"wait", true}},
            {{"request", {{"op", "loadSignIns"}, {"profile", kUnpaired}, {"revision", 1},
                          {"hosts", {"a.example"}}}},
             {"wait", true}},
            {{"request", {{"op", "clearSignIns"}, {"profile", kPaired}}}, {"wait", true}},
        });
    }
};

TEST_F(SignInListAndLoadE2E, ShowsThisPlatformsAnswersAndAFailedClearKeepsTheFile) {
    ASSERT_TRUE(page_done());
    EXPECT_EQ(outcome(0), Json::parse(std::string(R"({"profile":")") + kUnpaired +
                                      R"(","revision":0,"sites":[],"state":"choosing"})"));
    const auto failed = [](const char* profile, const std::string& message) {
        return Json{{"message", message}, {"profile", profile}, {"state", "failed"}};
    };
    EXPECT_EQ(outcome(1), failed(kPaired, "Imported sign-ins are available in Corvane for macOS."));
    EXPECT_EQ(outcome(2), failed(kUnpaired, "No imported sign-ins are in this profile."));
    EXPECT_EQ(outcome(3), failed(kUnpaired, "The imported sign-ins changed. Review them again."));
    EXPECT_EQ(outcome(4),
              failed(kPaired, "The browser's website data was cleared, but the imported sign-ins "
                              "could not be removed: Imported sign-ins are available in Corvane "
                              "for macOS."));
    for (std::size_t step = 0; step < 5; ++step) {
        // The control itself answers null, and the failure arrives later as the outcome. An answer
        // that holds an error has no "value", so it reads as "none" and fails here.
        EXPECT_EQ(reported("answer", step).value_or(Json()).value("value", Json("none")), Json())
            << step;
    }
    // Step 4 failed to clear "Work", so its record must still be there, and the other steps must
    // not have saved anything different either.
    EXPECT_EQ(read_bytes(settings_folder() / "settings.json"), fixture_);
}

class SignInClearWithoutDatabaseE2E : public SignInsE2E {
protected:
    bool with_database() const override { return false; }
    Json steps() const override {
        return Json::array(
            {{{"request", {{"op", "clearSignIns"}, {"profile", kPaired}}}, {"wait", true}}});
    }
};

TEST_F(SignInClearWithoutDatabaseE2E, ClearsAndTheRecordLeavesTheFile) {
    ASSERT_TRUE(page_done());
    EXPECT_EQ(outcome(0), (Json{{"all", false}, {"profile", kPaired}, {"state", "cleared"}}));
    const Json file = stored();
    // Clearing takes only this profile's sign-in record. The other profile's record and the
    // pairing with the store stay, unlike after a deletion, where the pairing goes too.
    EXPECT_FALSE(file.at("signIns").contains(kPaired)) << file.dump();
    EXPECT_TRUE(file.at("signIns").contains(kUnpaired));
    EXPECT_TRUE(file.at("storeProfiles").contains(kPaired));
}

class ProfileChangesE2E : public SignInsE2E {
protected:
    Json steps() const override {
        // No step waits for an outcome, so each follows as soon as the previous one is answered.
        // The rename finds its profile through "$created", which the page fills with the id from
        // step 0's answer; it therefore has to come after the creation.
        return Json::array({
            {{"request", {{"op", "createProfile"}, {"label", "  Travel  "}}}},
            {{"request", {{"op", "renameProfile"}, {"profile", "$created"}, {"label", "Trips"}}}},
            {{"request", {{"op", "deleteProfile"}, {"profile", kPaired}}}},
        });
    }
};

TEST_F(ProfileChangesE2E, ReachTheFileAndADeletionLeavesOneDiagnostic) {
    ASSERT_TRUE(page_done());
    const auto created = reported("answer", 0);
    ASSERT_TRUE(created && created->contains("value")) << created.value_or(Json()).dump();
    const std::string id = created->at("value").at("profile");
    EXPECT_EQ(reported("answer", 1).value_or(Json()).dump(), R"({"step":1,"value":null})");
    EXPECT_EQ(reported("answer", 2).value_or(Json()).dump(), R"({"step":2,"value":null})");

    // The deletion's worker saves last: its pairing goes from the file.
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        const Json file = stored();
        // `stored` gives null for a file that cannot be parsed at that moment, and `at` would
        // throw on it, so the type is tested first.
        return file.is_object() && !file.at("storeProfiles").contains(kPaired);
    }));
    const Json file = stored();
    // "Work" is gone, "Home" keeps its place and the new profile follows under its second name,
    // "Trips".
    EXPECT_EQ(file.at("profiles"),
              Json::parse(std::string(R"([{"id":")") + kUnpaired + R"(","label":"Home"},{"id":")" +
                          id + R"(","label":"Trips"}])"));
    EXPECT_FALSE(file.at("signIns").contains(kPaired));
    EXPECT_TRUE(file.at("signIns").contains(kUnpaired));
    // Read without a further wait: this relies on the worker reporting the failed clear before it
    // saves, and the save has been seen above.
    EXPECT_EQ(error_lines("[corvane-desktop] a removed browser profile's sign-ins"),
              std::vector<std::string>{
                  "[corvane-desktop] a removed browser profile's sign-ins could not be cleared: "
                  "Imported sign-ins are available in Corvane for macOS."});
    // The check above covers one wording only. This one counts all lines with the shell's prefix,
    // so an additional diagnostic of another kind fails too.
    EXPECT_EQ(error_lines("[corvane-desktop]").size(), 1u) << read_bytes(errors);
}

// ---- the import dialog ----

// A viewer page that calls the controls of `steps` in turn and reports each
// answer. After a control that answered null it waits for the pushed record
// whose `importDialog` passes the step's test and reports that record as
// "settled"; at the end it reports "done".
std::string import_page(std::string_view steps) {
    // A step's `until` has three forms: a text waits for a dialog with that code, null waits for
    // the dialog to be gone, and a step without it goes on after the answer. The listener is armed
    // before the control is called, so a record pushed ahead of the answer is not missed. If the
    // awaited record never comes, "done" is never reported.
    return std::string(R"(<!doctype html><title>viewer</title><script>
(function () {
  var shell = window.__CORVANE_SHELL__;
  var steps = )") + std::string(steps) + R"(;
  var waiting = null;
  function report(kind, value) {
    return fetch("/fake-viewer/report?" + kind, { method: "POST", body: JSON.stringify(value) });
  }
  function settles(step) {
    return function (record) {
      var dialog = record.importDialog;
      if (step.until === null) return dialog === null;
      return dialog !== null && dialog.code === step.until;
    };
  }
  function run(i) {
    if (i === steps.length) return report("done", {});
    var step = steps[i];
    var settled = new Promise(function (resolve) { waiting = { test: settles(step), resolve: resolve }; });
    return shell.core.invoke("browser_chrome", { request: step.request }).then(
      function (value) {
        return report("answer", { request: step.request, value: value }).then(function () {
          return step.until === undefined ? null : settled.then(function (record) {
            return report("settled", { op: step.request.op, record: record });
          });
        });
      },
      function (error) { return report("answer", { request: step.request, error: String(error) }); })
      .then(function () { return run(i + 1); });
  }
  shell.event.listen("corvane-browser-state", function (event) {
    if (waiting && waiting.test(event.payload)) { var w = waiting; waiting = null; w.resolve(event.payload); }
  }).then(function () { return run(0); });
})();
</script>)";
}

const std::string kWorkId = "11111111-1111-4111-8111-111111111111";
const std::string kHomeId = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSelection = R"({"siteIds":["a.test"],"sensitiveSiteIds":[]})";

// Two profiles in the settings; the helper paths only with `helper.js`, a
// script that leaves a marker if it is ever run.
class ImportE2E : public BrowserE2E {
protected:
    virtual bool with_helper() const { return true; }
    virtual std::string steps() const = 0;
    std::string page() const override { return import_page(steps()); }
    fs::path marker() const { return user.path / "helper-ran"; }

    void prepare_home() override {
        fs::create_directories(settings_folder());
        // "Work" comes first, and the dialog's expected target is this first profile. The file
        // leaves out most settings, so its text need not be what the shell would write.
        std::ofstream(settings_folder() / "settings.json", std::ios::binary)
            << R"({"version": 5, "profiles": [{"id": ")" << kWorkId
            << R"(", "label": "Work"}, {"id": ")" << kHomeId << R"(", "label": "Home"}]})";
        if (!with_helper()) return;
        fs::create_directories(helper_script().parent_path());
        // Dumping the path as JSON gives a quoted and escaped script literal, so special
        // characters in the path cannot break the script.
        std::ofstream(helper_script())
            << "require('fs').writeFileSync(" << Json(marker().string()).dump() << ", 'ran');\n";
    }

    bool done() {
        // One limit covers the whole list of steps; a page stuck at a single step shows up as a
        // timeout here.
        return within(std::chrono::seconds(60), [&] { return !reports("done").empty(); });
    }
    std::vector<Json> answers() {
        std::vector<Json> found;
        for (auto answer : reports("answer")) {
            // The selection is only echoed back from the request, so it is dropped. Erasing a key
            // that is not there does nothing, and the reports are copies, so the viewer's record
            // keeps it.
            answer.at("request").erase("selection");
            found.push_back(std::move(answer));
        }
        return found;
    }
};

class ImportWithoutHelperE2E : public ImportE2E {
protected:
    bool with_helper() const override { return false; }
    std::string steps() const override {
        // No step has an `until`: without a helper the import controls answer with an error and
        // open no dialog to wait for. The last two steps show that the other controls still work.
        return std::string(R"([{"request":{"op":"importStart"}},
          {"request":{"op":"importOpen"}},
          {"request":{"op":"importReview"}},
          {"request":{"op":"importConfirm","importId":"imp-1","selection":)") + kSelection + R"(}},
          {"request":{"op":"importCancel"}},
          {"request":{"op":"state"}},
          {"request":{"op":"signInOffer","later":"yes"}}])";
    }
};

TEST_F(ImportWithoutHelperE2E, EveryImportControlAsksForAReinstall) {
    ASSERT_TRUE(done());
    const std::string reinstall =
        "This copy of Corvane has no login import helper. Reinstall the complete app.";
    const auto seen = answers();
    ASSERT_EQ(seen.size(), 7u);
    // Steps 0 to 4 are the import controls; step 5 is `state` and step 6 the sign-in offer, which
    // are checked separately.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].value("error", ""), reinstall) << seen[i].dump();
    }
    EXPECT_EQ(seen[5].at("value").at("importAvailable"), false);
    EXPECT_EQ(seen[5].at("value").at("importDialog"), nullptr);
    EXPECT_EQ(seen[6].at("value"), nullptr);
    const auto settings = json::parse(read_bytes(settings_folder() / "settings.json"));
    ASSERT_TRUE(settings);
    // The request's `later` is the text "yes", not a boolean, and the offer is stored as
    // "answered".
    EXPECT_EQ(settings->at("signInOffer"), "answered");
}

class ImportWithHelperE2E : public ImportE2E {
protected:
    std::string steps() const override {
        const std::string choice =
            std::string(R"("importId":"imp-1","selection":)") + kSelection + R"(,"profile":")" +
            kHomeId + "\"";
        // The cancellations put an empty dialog between steps that end with the same code. Without
        // them a late push from one step could pass as the outcome of the next.
        return R"([{"request":{"op":"importStart"},"until":"BROWSER_HELPER_FAILED"},
          {"request":{"op":"importOpen","browserId":"firefox","profileKey":"p1"},
           "until":"BROWSER_IMPORT_FINISHED"},
          {"request":{"op":"importCancel","importId":"imp-1"},"until":null},
          {"request":{"op":"importReview",)" + choice + R"(},"until":"BROWSER_IMPORT_FINISHED"},
          {"request":{"op":"importCancel"},"until":null},
          {"request":{"op":"importConfirm",)" + choice + R"(},"until":"BROWSER_IMPORT_FINISHED"},
          {"request":{"op":"state"}}])";
    }
};

TEST_F(ImportWithHelperE2E, EveryStepEndsAsNoHelperRunsAndNothingIsSaved) {
    // The settings as the start left them.
    const fs::path settings = settings_folder() / "settings.json";
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return fs::exists(settings); }));
    // The file exists from `prepare_home` on, so the wait above can end before the shell has
    // touched it. The first answer shows that the shell is up, and only then is the text taken for
    // comparison.
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return !reports("answer").empty(); }));
    const std::string before = read_bytes(settings);

    ASSERT_TRUE(done());
    for (const Json& answer : answers()) {
        if (answer.at("request").at("op") == "state") continue;
        // "missing" stands in when an answer holds an error, so that it is not mistaken for the
        // expected null.
        EXPECT_EQ(answer.value("value", Json("missing")), nullptr) << answer.dump();
    }
    const Json targets = {{{"id", kWorkId}, {"label", "Work"}}, {{"id", kHomeId}, {"label", "Home"}}};
    const auto settled = reports("settled");
    // Six of the seven steps have an `until`; the closing `state` call has none and so reports
    // nothing as settled.
    ASSERT_EQ(settled.size(), 6u);
    // One entry for each settled step, in the order of `steps`; a null pointer marks a
    // cancellation, after which the dialog must be gone.
    const char* codes[] = {"BROWSER_HELPER_FAILED", "BROWSER_IMPORT_FINISHED", nullptr,
                           "BROWSER_IMPORT_FINISHED", nullptr, "BROWSER_IMPORT_FINISHED"};
    for (std::size_t i = 0; i < settled.size(); ++i) {
        const Json& pushed = settled[i].at("record");
        EXPECT_EQ(pushed.at("importAvailable"), true);
        const Json& dialog = pushed.at("importDialog");
        if (!codes[i]) {
            EXPECT_EQ(dialog, nullptr) << settled[i].dump();
            continue;
        }
        const std::string message = i == 0
                                        ? "Imported sign-ins are available in Corvane for macOS."
                                        : "The import closed. Start it again.";
        // The whole dialog is compared. Its target stays "Work" even for the review and confirm
        // steps that name "Home", so a failed step does not move the choice.
        EXPECT_EQ(dialog, Json({{"code", codes[i]},
                                {"message", message},
                                {"state", "failed"},
                                {"target", kWorkId},
                                {"targets", targets}}))
            << settled[i].dump();
    }
    EXPECT_EQ(read_bytes(settings), before);
    EXPECT_FALSE(fs::exists(marker()));
}

// A start sent right after a cancellation, before the cancellation's own
// thread has run, is not overtaken by it: each start ends on its outcome, and
// the dialog settles on it, never on the cancellation's null.
class ImportCancelThenStartE2E : public ImportE2E {
protected:
    std::string steps() const override {
        std::string steps = "[";
        // The order of the two threads varies from run to run, so the pair is repeated to give an
        // overtaking cancellation more chances to show. The cancellation has no `until`: the page
        // goes on as soon as its answer is reported, without waiting for the dialog to close.
        for (int i = 0; i < 20; ++i) {
            steps += R"({"request":{"op":"importCancel"}},)"
                     R"({"request":{"op":"importStart"},"until":"BROWSER_HELPER_FAILED"},)";
        }
        // Each round ends with a comma, so the closing `state` step also completes the list. It
        // reads the dialog as it stands after the last start.
        return steps + R"({"request":{"op":"state"}}])";
    }
};

TEST_F(ImportCancelThenStartE2E, EachStartAfterACancellationEndsOnItsOutcome) {
    // A start whose outcome is lost leaves the page waiting for its code, so the failure appears
    // as a missing "done".
    ASSERT_TRUE(done()) << "a start ended without its outcome";
    EXPECT_EQ(reports("settled").size(), 20u);
    const auto seen = answers();
    ASSERT_FALSE(seen.empty());
    // The settled reports show that each code was pushed at some time; this final answer shows
    // that the dialog still held it when the state was read.
    EXPECT_EQ(seen.back().at("value").at("importDialog").value("code", ""),
              "BROWSER_HELPER_FAILED")
        << seen.back().dump();
}

}  // namespace
}  // namespace corvane::test
