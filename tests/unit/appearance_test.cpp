/*
 * Exercises the stored light or dark preference from end to end: where its file lies, how its
 * bytes become an Appearance, and how a new word is checked and written. Reading is lenient and
 * falls back to System, while storing is strict and answers with an error text. The storing tests
 * share a fixture with a private folder and a fixed umask. They judge a store by its result and by
 * what is left on disk: content, mode, inode and stray names.
 */
#include "shell/appearance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// Lists one level only, without descending. Comparing the result with the single name "appearance"
// shows that no temporary file stayed behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Uses lstat, so a symbolic link is reported as itself; with stat the S_ISLNK check further down
// could never see one. A failed call is recorded without ending the test, and the zeroed struct is
// returned.
struct stat stat_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The name at which the tests plant obstacles for the store. It holds the process id, which is the
// same for the test and the code under test because both run in one process.
std::string temp_name() { return ".appearance." + std::to_string(::getpid()); }

TEST(AppearancePath, ConfigHomeJoinedWithTheIdentifier) {
    using platform::Environment;
    using Vars = std::vector<platform::EnvVar>;
    // XDG_CONFIG_HOME wins over HOME and is used as it is, whereas HOME gets ".config" added. With
    // neither there is no path at all.
    EXPECT_EQ(appearance_preference_path(
                  Environment(Vars{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}})),
              fs::path("/cfg/app.corvane.desktop/appearance"));
    EXPECT_EQ(appearance_preference_path(Environment(Vars{{"HOME", "/home/u"}})),
              fs::path("/home/u/.config/app.corvane.desktop/appearance"));
    EXPECT_EQ(appearance_preference_path(Environment()), std::nullopt);
}

struct ReadCase {
    std::string_view content;
    Appearance appearance;
};

TEST(StoredAppearance, ReadsTrimmedExactWords) {
    // Only the exact lower case words count, after white space is trimmed from both ends. The
    // literal before "dark" is split because 'd' is a hex digit and would be taken into the
    // escape. The last row gives its length, 5, so that the NUL belongs to the content; without it
    // the view would end at "dark" and read as Dark.
    const ReadCase cases[] = {
        {"dark", Appearance::Dark},
        {"  dark\n", Appearance::Dark},
        {"\xc2\xa0" "dark\xe2\x80\x83", Appearance::Dark},  // Unicode white space
        {"light\t", Appearance::Light},
        {"\r\nlight\r\n", Appearance::Light},
        {"Dark", Appearance::System},
        {"LIGHT", Appearance::System},
        {"system", Appearance::System},
        {"", Appearance::System},
        {"dark light", Appearance::System},
        {"dark\n\xff", Appearance::System},  // not UTF-8
        {std::string_view("dark\0", 5), Appearance::System},
    };
    test::TempDir dir;
    const fs::path file = dir.path / "appearance";
    for (const auto& c : cases) {
        // Writes the bytes directly, because store_theme_preference would refuse or trim most of
        // these contents.
        ASSERT_TRUE(platform::replace_file_atomically(file, c.content));
        EXPECT_EQ(read_stored_appearance(file), c.appearance) << '"' << c.content << '"';
    }
}

TEST(StoredAppearance, MissingOrUnreadableFollowsTheSystem) {
    test::TempDir dir;
    EXPECT_EQ(read_stored_appearance(std::nullopt), Appearance::System);
    EXPECT_EQ(read_stored_appearance(dir.path / "appearance"), Appearance::System);
    // A folder exists at the path but has no content to read, so it counts like a missing file.
    fs::create_directory(dir.path / "folder");
    EXPECT_EQ(read_stored_appearance(dir.path / "folder"), Appearance::System);
}

TEST(StoredAppearance, BackgroundColours) {
    EXPECT_EQ(kDarkBackground, (fw::Rgba{0x17, 0x17, 0x17, 0xff}));
    EXPECT_EQ(kLightBackground, (fw::Rgba{0xff, 0xff, 0xff, 0xff}));
}

class StoreAppearanceTest : public ::testing::Test {
protected:
    // umask belongs to the whole process, so the old value is kept and put back in TearDown. With
    // 022 in force, a file created with mode 0666 would end as 0644, so the later check for 0600
    // doesn't depend on the umask of whoever runs the tests.
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }

    // Must stay the first member: folder_ and file_ are built from it, and members are initialised
    // in the order of declaration.
    test::TempDir dir_;
    fs::path folder_ = dir_.path / "config" / "app.corvane.desktop";
    fs::path file_ = folder_ / "appearance";
    mode_t old_umask_ = 0;
};

struct RefusalCase {
    std::string_view caller;
    std::string_view preference;
    std::string_view refusal;
};

TEST_F(StoreAppearanceTest, RefusalsTouchNothing) {
    // The caller is checked before the word: "browser" with "Dark" is wrong on both counts and
    // gets the caller's refusal. The caller's name is matched exactly, so "Main" is refused too.
    const RefusalCase cases[] = {
        {"browser", "dark", "only the main window keeps the appearance"},
        {"browser", "Dark", "only the main window keeps the appearance"},
        {"", "dark", "only the main window keeps the appearance"},
        {"Main", "dark", "only the main window keeps the appearance"},
        {"main", "Dark", "unknown appearance"},
        {"main", "", "unknown appearance"},
        {"main", "  ", "unknown appearance"},
        {"main", "da rk", "unknown appearance"},
        {"main", "auto", "unknown appearance"},
        {"main", "dark.", "unknown appearance"},
    };
    for (const auto& c : cases) {
        const Status stored = store_theme_preference(c.caller, c.preference, file_);
        ASSERT_FALSE(stored) << c.caller << " " << c.preference;
        EXPECT_EQ(stored.error(), c.refusal) << c.caller << " " << c.preference;
    }
    // Not even the parent folder exists, so refusals come before any folder is created.
    EXPECT_FALSE(fs::exists(dir_.path / "config"));

    EXPECT_EQ(store_theme_preference("main", "dark", std::nullopt).error(),
              "the app config folder is unavailable");
    // A relative path is refused just like no path, so nothing is written relative to the working
    // directory.
    EXPECT_EQ(store_theme_preference("main", "dark", fs::path("appearance")).error(),
              "the app config folder is unavailable");
}

TEST_F(StoreAppearanceTest, StoresTheWordAloneAndCreatesTheFolders) {
    // The blanks plus the five bytes of "dark " make exactly kMaxAppearanceBytes. This is the
    // longest input that is accepted, and it shows that the limit applies before trimming.
    const std::string padded = std::string(kMaxAppearanceBytes - 5, ' ') + "dark ";
    const std::pair<std::string, std::string> cases[] = {
        {"light", "light"}, {" dark ", "dark"}, {"\tsystem\n", "system"}, {"dark", "dark"},
        {padded, "dark"},
    };
    for (const auto& [preference, stored] : cases) {
        ASSERT_TRUE(store_theme_preference("main", preference, file_)) << preference.size();
        EXPECT_EQ(platform::read_file(file_), stored);
        EXPECT_EQ(names_in(folder_), std::set<std::string>{"appearance"});
    }
    // The mask 07777 drops the file type bits and keeps the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(stat_of(file_).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(folder_).st_mode & 07777, 0700u);
    EXPECT_EQ(read_stored_appearance(file_), Appearance::Dark);

    // One byte more than start-up reads is refused, and the stored word stays.
    const Status refused = store_theme_preference("main", padded + " ", file_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kAppearanceTooLong);
    EXPECT_EQ(platform::read_file(file_), "dark");
}

TEST_F(StoreAppearanceTest, SameValueIsNotWrittenAgain) {
    ASSERT_TRUE(store_theme_preference("main", "dark", file_));
    // Replacing a file atomically moves a new file into its place, which has another inode number.
    // An unchanged number therefore proves that nothing was written, which equal content could not
    // show.
    const ino_t first = stat_of(file_).st_ino;
    ASSERT_TRUE(store_theme_preference("main", "dark", file_));
    EXPECT_EQ(stat_of(file_).st_ino, first);

    // Blanks around the same word leave it alone too; a stored line end is
    // rewritten away.
    ASSERT_TRUE(store_theme_preference("main", "dark ", file_));
    EXPECT_EQ(stat_of(file_).st_ino, first);
    // "dark\n" already reads as Dark, yet it is rewritten: the new word is compared with the
    // stored bytes, not with their meaning.
    ASSERT_TRUE(platform::replace_file_atomically(file_, "dark\n"));
    ASSERT_TRUE(store_theme_preference("main", "dark", file_));
    EXPECT_EQ(platform::read_file(file_), "dark");
}

TEST_F(StoreAppearanceTest, UnreadableOldContentIsReplaced) {
    ASSERT_TRUE(platform::create_directories(folder_));
    // The byte 0xff makes the old content invalid UTF-8. That must not stop a store, or the
    // preference could never be set again.
    ASSERT_TRUE(platform::replace_file_atomically(file_, "dark\xff"));
    ASSERT_TRUE(store_theme_preference("main", "dark", file_));
    EXPECT_EQ(platform::read_file(file_), "dark");
}

TEST_F(StoreAppearanceTest, LeftoverTemporaryFileIsReplacedNotFollowed) {
    ASSERT_TRUE(platform::create_directories(folder_));
    const fs::path temp = folder_ / temp_name();

    // A leftover longer than the new value.
    ASSERT_TRUE(platform::replace_file_atomically(temp, "something much longer"));
    ASSERT_TRUE(store_theme_preference("main", "light", file_));
    EXPECT_EQ(platform::read_file(file_), "light");

    // A symbolic link at the temporary name: the file it points to is untouched.
    const fs::path victim = dir_.path / "victim";
    ASSERT_TRUE(platform::replace_file_atomically(victim, "untouched"));
    // create_symlink throws if the name is taken, so this also relies on the store above having
    // cleared the temporary name.
    fs::create_symlink(victim, temp);
    ASSERT_TRUE(store_theme_preference("main", "dark", file_));
    EXPECT_EQ(platform::read_file(file_), "dark");
    EXPECT_EQ(platform::read_file(victim), "untouched");
    // Reading the file follows links, so the content check alone would not notice a link moved
    // into place.
    EXPECT_FALSE(S_ISLNK(stat_of(file_).st_mode));
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"appearance"});
}

TEST_F(StoreAppearanceTest, FailuresGiveTheSystemsTextAndKeepTheOldFile) {
    // The folder cannot be made: a file is in the way.
    ASSERT_TRUE(platform::create_directories(dir_.path / "config"));
    // With a plain file where the folder belongs, the path to the preference runs through
    // something that is no directory, hence ENOTDIR.
    ASSERT_TRUE(platform::replace_file_atomically(folder_, "a file"));
    EXPECT_EQ(store_theme_preference("main", "dark", file_).error(), std::strerror(ENOTDIR));
    EXPECT_EQ(platform::read_file(folder_), "a file");

    // The move fails: the target is a folder with something in it. The
    // temporary file is removed and the target is as it was.
    const fs::path other = dir_.path / "other";
    ASSERT_TRUE(platform::create_directories(other / "appearance"));
    ASSERT_TRUE(platform::replace_file_atomically(other / "appearance" / "inside", "kept"));
    const Status moved = store_theme_preference("main", "light", other / "appearance");
    ASSERT_FALSE(moved);
    // Only the presence of a text is checked here, not which error the system chose.
    EXPECT_FALSE(moved.error().empty());
    EXPECT_EQ(platform::read_file(other / "appearance" / "inside"), "kept");
    EXPECT_EQ(names_in(other), std::set<std::string>{"appearance"});

    // The temporary file cannot be made: a folder with something in it has
    // its name. The stored value is unchanged.
    const fs::path store = dir_.path / "store";
    ASSERT_TRUE(store_theme_preference("main", "dark", store / "appearance"));
    // The inner "x" keeps the folder from being empty. Unlike the leftover file and link in the
    // test before, it stays in the way, and the store reports EEXIST.
    ASSERT_TRUE(platform::create_directories(store / temp_name() / "x"));
    EXPECT_EQ(store_theme_preference("main", "light", store / "appearance").error(),
              std::strerror(EEXIST));
    EXPECT_EQ(platform::read_file(store / "appearance"), "dark");
}

}  // namespace
}  // namespace corvane::shell
