// The built-in browser's start-up from files in a temporary home folder, and
// its place in a running application on the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "browser/broker/limits.h"
#include "browser/model/agent_control.h"
#include "browser/model/setup.h"
#include "framework/builder.h"
#include "platform/files.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;
using platform::Environment;
using Vars = std::vector<platform::EnvVar>;

// The stored origins in StoredProfilesAndOriginsPassTheBroker spell this number out as text, so
// the two must change together or the origin that test expects to be dropped would be kept.
constexpr std::uint16_t kViewerPort = 4123;
const std::string kA = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";
const std::string kB = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";

// GoogleTest builds a fresh fixture object for each test, so each one starts with its own empty
// home folder and no settings file until store() or a start writes one.
class BrowserStartup : public testing::Test {
protected:
    test::TempDir home_;
    // The initialiser reads home_.path, so home_ has to stay declared first: members are
    // initialised in declaration order.
    fs::path settings_ = home_.path / "Library" / "Application Support" / "app.corvane.desktop" /
                         "browser" / "settings.json";

    // HOME is added after the extra variables, so a test passes only what it wants besides it. A
    // test that needs a missing or unusual HOME builds its inputs by hand or removes the variable
    // afterwards.
    BrowserStartInputs inputs(Vars extra = {}) const {
        extra.push_back({"HOME", home_.path.string()});
        return {Environment(std::move(extra)), kViewerPort, home_.path, home_.path};
    }
    // A failed ASSERT here returns from this helper only; the calling test records the failure but
    // carries on.
    void store(std::string_view text) {
        ASSERT_TRUE(platform::create_directories(settings_.parent_path()));
        ASSERT_TRUE(platform::replace_file_atomically(settings_, text));
    }
    // The placeholder text lets a comparison fail with a readable message when the file cannot be
    // read, instead of reading an empty optional.
    std::string file() const { return platform::read_file(settings_).value_or("<missing>"); }
    // Returns a copy. The temporary from lock_broker_state lives until the return statement ends,
    // so the list is copied before it goes, and callers can inspect the result without holding it.
    static std::vector<BrowserProfile> profiles(BrowserShared& shared) {
        return lock_broker_state(*shared.model)->profiles;
    }
};

// An empty or relative HOME is no HOME: nothing is written under the folder
// the program was started in.
TEST_F(BrowserStartup, AHomeThatIsNoAbsolutePathWritesNothing) {
    test::TempDir working;
    const fs::path before = fs::current_path();
    // A relative HOME such as "home" would resolve under the current folder, so the test moves
    // into an empty one where a stray write shows up. The current folder belongs to the whole
    // process, which is why the loop uses only EXPECT: a failing ASSERT would return before it is
    // restored.
    fs::current_path(working.path);
    for (const std::string home : {"", "home", "./home"}) {
        // Only HOME is unusable here. inputs() would add the absolute one, and the two other paths
        // still name a real folder, so they must not serve as a replacement for it.
        const BrowserStartInputs in{Environment(Vars{{"HOME", home}}), kViewerPort, home_.path,
                                    home_.path};
        const auto shared = build_browser_shared(in);
        EXPECT_EQ(profiles(*shared).size(), 1u) << home;
        EXPECT_EQ(test::names_in(working.path), std::set<std::string>{}) << home;
    }
    fs::current_path(before);
}

TEST_F(BrowserStartup, FirstStartWritesTheDefaults) {
    const auto shared = build_browser_shared(inputs());
    const auto stored = profiles(*shared);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(is_canonical_uuid(stored[0].id));
    EXPECT_EQ(stored[0].label, "Default");
    BrowserSettings expected;
    // The id is generated at start and cannot be known in advance, so it is taken from the broker
    // state; the rest of the file must then match the serialised defaults exactly.
    expected.profiles = {{stored[0].id, "Default"}};
    EXPECT_EQ(file(), serialize_settings(expected));
    EXPECT_EQ(test::mode_of(settings_), 0600u);
    // The exact listing also shows that the atomic save left no temporary file behind.
    EXPECT_EQ(test::names_in(settings_.parent_path()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(shared->helper_paths, std::nullopt);
    EXPECT_EQ(*shared->agent_switch.lock(), nullptr);
    EXPECT_FALSE(shared->push_pending.load());
    EXPECT_EQ(lock_broker_state(*shared->model)->viewer_ports, std::set<std::uint16_t>{kViewerPort});
}

TEST_F(BrowserStartup, WithoutHomeNothingIsReadOrWritten) {
    const auto shared = build_browser_shared({Environment(), kViewerPort, std::nullopt, std::nullopt});
    EXPECT_EQ(shared->model->settings_path, std::nullopt);
    ASSERT_EQ(profiles(*shared).size(), 1u);
    EXPECT_EQ(profiles(*shared)[0].label, "Default");
    EXPECT_EQ(shared->model->agent_control_source()->config_path, std::nullopt);
    // Nothing in the inputs names this folder, so it must still be as empty as it was created.
    EXPECT_TRUE(fs::is_empty(home_.path));
}

TEST_F(BrowserStartup, StoredProfilesAndOriginsPassTheBroker) {
    // Bad entries and an empty list end differently: a list whose ids are all invalid yields no
    // profiles, while an empty list yields one default profile. In the repeated case three entries
    // become two: the first use of kA wins with "Work", and kB, which has no label, gets
    // "Default".
    const struct {
        const char* name;
        std::string profiles;
        std::vector<BrowserProfile> expected;
    } cases[] = {
        {"only bad ids", R"([{"id": "not-a-uuid"}, {"id": "1234"}])", {}},
        {"empty list", "[]", {{"", "Default"}}},
        {"repeated id", "[{\"id\": \"" + kA + "\", \"label\": \"Work\"}, {\"id\": \"" + kA +
                            "\", \"label\": \"Home\"}, {\"id\": \"" + kB + "\"}]",
         {{kA, "Work"}, {kB, "Default"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(R"({"version": 5, "approvedOrigins": ["http://127.0.0.1:4123", "http://127.0.0.1:9000"], "profiles": )" +
              c.profiles + "}");
        const auto shared = build_browser_shared(inputs());
        auto got = profiles(*shared);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // An empty expected id stands for a generated one, so only the label is compared.
            if (!c.expected[i].id.empty()) {
                EXPECT_EQ(got[i].id, c.expected[i].id);
            }
            EXPECT_EQ(got[i].label, c.expected[i].label);
        }
        // The viewer's own port is never an approved origin.
        EXPECT_EQ(lock_broker_state(*shared->model)->approved_origins,
                  TextSet{"http://127.0.0.1:9000"});
        // Reading the file back shows that the cleaned result was also saved: the origin on port
        // 4123 is gone from disk, not just from memory.
        const auto reread = parse_settings(file());
        EXPECT_EQ(reread.settings.profiles.size(), got.size());
        EXPECT_EQ(reread.settings.approved_origins, std::vector<std::string>{"http://127.0.0.1:9000"});
    }
}

TEST_F(BrowserStartup, UnusableFileIsMovedAsideBeforeTheDefaultsAreWritten) {
    const std::string valid = "{\"version\": 5, \"profiles\": [{\"id\": \"" + kA + "\"}]}";
    // Each case writes one unusable file and names the bytes that must survive in the .bad copy.
    // In the UTF-8 case, C3 opens a two-byte sequence but 28 is no continuation byte. 5.0 is
    // refused as a version although it equals 5.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string kept;  // what settings.json.bad holds
    } cases[] = {
        {"not json", [&] { store("{\"version\": 5,"); }, "{\"version\": 5,"},
        {"not an object", [&] { store("[1]"); }, "[1]"},
        {"not UTF-8", [&] { store("{\"searchEngine\": \"\xC3\x28\"}"); }, "{\"searchEngine\": \"\xC3\x28\"}"},
        {"too large", [&] { store(std::string(kMaxSettingsFileBytes + 1, ' ')); },
         std::string(kMaxSettingsFileBytes + 1, ' ')},
        // Version fields that send the file to the defaults: the old file is
        // kept before the defaults are saved over it.
        {"no version", [&] { store(R"({"searchEngine": "google"})"); },
         R"({"searchEngine": "google"})"},
        {"version as text", [&] { store(R"({"version": "5", "approvedOrigins": ["http://a.bc"]})"); },
         R"({"version": "5", "approvedOrigins": ["http://a.bc"]})"},
        {"version as a fraction", [&] { store(R"({"version": 5.0})"); }, R"({"version": 5.0})"},
        {"newer minimum reader", [&] { store(R"({"version": 5, "minReaderVersion": 6})"); },
         R"({"version": 5, "minReaderVersion": 6})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path bad = settings_;
        bad += ".bad";
        // An older .bad file with mode 0740 is already in place, so the checks below prove that it
        // is replaced and that the result ends up as 0600. The rename has to come before make(),
        // which writes to the same settings path.
        store("older");
        fs::rename(settings_, bad);
        fs::permissions(bad, fs::perms::owner_all | fs::perms::group_read);
        c.make();
        // GoogleTest allows one stderr capture at a time, so each start must be followed by
        // GetCapturedStderr before the next capture begins.
        testing::internal::CaptureStderr();
        const auto shared = build_browser_shared(inputs());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[corvane-desktop] the built-in browser could not use its settings file and "
                  "moved it to settings.json.bad\n");
        // The explicit limit leaves room for the largest case, which is one byte over
        // kMaxSettingsFileBytes.
        EXPECT_EQ(platform::read_file(bad, 2 * kMaxSettingsFileBytes), c.kept);
        EXPECT_EQ(test::mode_of(bad), 0600u);
        EXPECT_NE(file().find("\"version\": 5"), std::string::npos);  // the defaults
    }

    // Valid files, newer ones included, are left alone.
    for (const std::string& text :
         {valid, std::string(R"({"version": 7, "minReaderVersion": 6, "x": 1})")}) {
        // The += works on a temporary copy, so settings_ keeps its value, and it appends to the
        // file name where / would add a path component. On the first pass this removes the .bad
        // file left by the last case above; remove() accepts a missing file.
        fs::remove(fs::path(settings_) += ".bad");
        store(text);
        testing::internal::CaptureStderr();
        (void)build_browser_shared(inputs());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
        EXPECT_FALSE(fs::exists(fs::path(settings_) += ".bad")) << text;
    }
    // A minReaderVersion of 6 sends a version 5 file aside, but a version 7 file stays byte for
    // byte as it was, including the unknown "x" that a save from parsed settings could lose.
    store(R"({"version": 7, "minReaderVersion": 6, "x": 1})");
    (void)build_browser_shared(inputs());
    EXPECT_EQ(file(), R"({"version": 7, "minReaderVersion": 6, "x": 1})");
}

// Saves that their process's end cut short left full copies of the settings:
// the next start removes them, and only them.
TEST_F(BrowserStartup, LeftoversOfSavesCutShortAreRemovedAtStart) {
    store(R"({"version": 5, "searchEngine": "bing"})");
    const fs::path folder = settings_.parent_path();
    // Process ids that no process has now (beyond the kernel's maximum).
    for (const char* dead : {".settings.json.99999998", ".settings.json.99999999"}) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the start looks at the folder.
        std::ofstream(folder / dead) << "a copy";
    }
    // Each name misses one condition for removal: the parent process is still running, "x1" is not
    // a process id, and the other two do not begin with ".settings.json.".
    const std::vector<std::string> kept = {".settings.json." + std::to_string(::getppid()),
                                           ".settings.json.x1", ".other.json.99999997",
                                           "settings.json.bad"};
    for (const auto& name : kept) std::ofstream(folder / name) << "kept";
    // A folder and a symbolic link carry names that would match, with ids of no running process,
    // and must stay because they are not regular files.
    fs::create_directory(folder / ".settings.json.99999996");
    fs::create_symlink(settings_, folder / ".settings.json.99999995");

    const auto shared = build_browser_shared(inputs());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({"settings.json", ".settings.json.99999996", ".settings.json.99999995"});
    EXPECT_EQ(test::names_in(folder), expected);
    EXPECT_NE(file().find(R"("searchEngine": "bing")"), std::string::npos);
}

TEST_F(BrowserStartup, FolderInPlaceOfTheFileIsMovedAside) {
    // The inner folder makes settings.json a directory that is not empty, so it has to be moved
    // whole.
    fs::create_directories(settings_ / "inside");
    testing::internal::CaptureStderr();
    (void)build_browser_shared(inputs());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("moved it to settings.json.bad"),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(fs::path(settings_) += ".bad"));
    EXPECT_TRUE(fs::is_regular_file(settings_));
}

TEST_F(BrowserStartup, AgentControlIsReadOnceFromTheViewerConfiguration) {
    const fs::path viewer = home_.path / "viewer";
    fs::create_directories(viewer);
    ASSERT_TRUE(platform::replace_file_atomically(viewer / "config.json",
                                                  R"({"mcp": {"toolGroups": "browser"}})"));
    // The leading ~ must be expanded with HOME for the path to equal the absolute one checked
    // below.
    const auto shared = build_browser_shared(inputs({{"CORVANE_HOME", "~/viewer"}}));
    EXPECT_EQ(shared->model->agent_control_source()->config_path, viewer / "config.json");
    EXPECT_TRUE(lock_broker_state(*shared->model)->agent_control);
}

TEST_F(BrowserStartup, HelperScriptIsLookedForBesideTheViewerScript) {
    const fs::path package = home_.path / "pkg";
    fs::create_directories(package / "bin");
    const std::string bin = (package / "bin" / "corvane.js").string();

    // No helper script, or a runtime that is a program: no helper.
    EXPECT_EQ(build_browser_shared(inputs({{"CORVANE_BIN", bin}}))->helper_paths, std::nullopt);
    // The script appears only after the first check, so that check fails for want of it. From here
    // on the script exists, and the next two results depend on CORVANE_BIN lacking the .js ending
    // and on HOME being absent.
    fs::create_directories(package / "desktop" / "browser");
    ASSERT_TRUE(platform::replace_file_atomically(package / "desktop" / "browser" / "helper.js", ""));
    EXPECT_EQ(build_browser_shared(inputs({{"CORVANE_BIN", (package / "bin" / "corvane").string()}}))
                  ->helper_paths,
              std::nullopt);
    BrowserStartInputs without_home = inputs({{"CORVANE_BIN", bin}});
    without_home.environment.remove("HOME");
    EXPECT_EQ(build_browser_shared(without_home)->helper_paths, std::nullopt);

    const auto shared = build_browser_shared(inputs({{"CORVANE_BIN", bin}}));
    const fs::path browser = home_.path / "Library" / "Application Support" / "app.corvane.desktop" / "browser";
    // The script is found from pkg/bin/corvane.js by going up to pkg and down to
    // desktop/browser/helper.js; the remaining folders derive from HOME.
    const HelperPaths expected{"node", package / "desktop" / "browser" / "helper.js",
                               home_.path / "Library" / "Application Support",
                               browser / "profiles", browser / "imports"};
    EXPECT_EQ(shared->helper_paths, expected);

    // The cell holds the first helper stored in this process, whose lookup
    // asks its model's profile_store.
    const LoginImportHelper* helper = login_import_helper();
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->paths, *shared->helper_paths);
}

TEST(BrowserSetupInTheApp, ManagedOnceWithOneListenerThatPushes) {
    auto backend = std::make_shared<test::HeadlessBackend>();
    std::atomic<int> pushes{0};
    fw::Builder builder;
    builder.command_line({"corvane-desktop"});
    auto built = builder.build(test::context_with({test::window_config("main")}, {}), backend);
    ASSERT_TRUE(built) << built.error();
    fw::App app = *built;
    EXPECT_EQ(app.state<BrowserShared>(), nullptr);  // nothing before setup

    // The two callbacks add different amounts so that the total tells which ran: 1 means only the
    // first, 100 only the second and 101 both.
    setup_built_in_browser(app, kViewerPort, [&](const fw::App&) { ++pushes; });
    const auto first = app.state<BrowserShared>();
    ASSERT_NE(first, nullptr);
    setup_built_in_browser(app, kViewerPort, [&](const fw::App&) { pushes += 100; });
    EXPECT_EQ(app.state<BrowserShared>(), first);  // a second one is dropped

    EXPECT_EQ(first->model->listeners.lock()->size(), 1u);
    notify_browser_state_listeners(*first->model);
    EXPECT_EQ(pushes.load(), 1);
    // The settings went to the test's own HOME.
    EXPECT_TRUE(first->model->settings_path);
    EXPECT_TRUE(fs::exists(*first->model->settings_path));
}

}  // namespace
}  // namespace corvane::browser
