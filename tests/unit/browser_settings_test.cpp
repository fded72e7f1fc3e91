/*
 * Checks the settings file from text to disk: what the parser keeps, the exact bytes the
 * serializer writes, and how files are replaced and read. The parser tests start from a default
 * record, apply the change a case expects and compare whole records, so a field that changes
 * unexpectedly also fails. The disk tests go through one helper that holds the save lock for a
 * single write, inside a temporary folder and under a fixed umask. Replaceable system calls let a
 * chosen step of a save fail.
 */
#include "browser/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "common/json.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;

// ---- reading ----

std::string ads_of(int count, int from = 0) {
    std::string items;
    for (int i = from; i < from + count; ++i) {
        if (!items.empty()) items += ",";
        items += "\"www.site" + std::to_string(i) + ".bc\"";
    }
    return items;
}

std::set<std::string> keys_of(int count, int from = 0) {
    std::set<std::string> keys;
    for (int i = from; i < from + count; ++i) keys.insert("site" + std::to_string(i) + ".bc");
    return keys;
}

TEST(SettingsParse, Table) {
    struct Case {
        std::string text;
        std::function<void(BrowserSettings&)> expect;  // changes from the defaults
        // True when the file comes from a newer version and must not be overwritten, even if its
        // contents could be read.
        bool save_blocked = false;
    };
    const auto defaults = [](BrowserSettings&) {};
    // Differs from the default engine, so a case that expects the defaults proves that its text
    // was ignored, and a case that expects this proves that it was read.
    const auto google = [](BrowserSettings& s) { s.search_engine = "google"; };
    // 125 letters and five two-byte characters: 130 characters in 135 bytes, over the limit of 120
    // characters. The cut falls within the plain letters here; the separate case with 118 letters
    // puts it among the two-byte ones.
    const std::string long_browser = std::string(125, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::vector<Case> cases = {
        // Nothing usable: the defaults, and the file may be replaced.
        {"", defaults},
        {"not json", defaults},
        {R"({"version": 5, "searchEngine": "google"} x)", defaults},
        {R"([{"version": 5, "searchEngine": "google"}])", defaults},
        {"\xEF\xBB\xBF" R"({"version": 5, "searchEngine": "google"})", defaults},
        {"{\"version\": 5, \"searchEngine\": \"google\", \"x\": \"\xC3\x28\"}", defaults},
        // A version counts only as an unsigned integer without fraction or exponent.
        {R"({"searchEngine": "google"})", defaults},
        {R"({"version": 5.0, "searchEngine": "google"})", defaults},
        {R"({"version": 5e0, "searchEngine": "google"})", defaults},
        {R"({"version": -5, "searchEngine": "google"})", defaults},
        {R"({"version": "5", "searchEngine": "google"})", defaults},
        {R"({"version": 0, "searchEngine": "google"})", defaults},
        {R"({"version": 18446744073709551616, "searchEngine": "google"})", defaults},
        {R"({"version": 1, "searchEngine": "google"})", google},
        {R"({"version": 5, "minReaderVersion": 5, "searchEngine": "google"})", google},
        {R"({"version": 5, "minReaderVersion": 6.0, "searchEngine": "google"})", google},
        // Newer files: read unless a newer reader is required; never written.
        {R"({"version": 7, "searchEngine": "google"})", google, true},
        {R"({"version": 7, "minReaderVersion": 2, "searchEngine": "google"})", google, true},
        {R"({"version": 18446744073709551615, "searchEngine": "google"})", google, true},
        {R"({"version": 7, "minReaderVersion": 6, "searchEngine": "google"})", defaults, true},
        {R"({"version": 5, "minReaderVersion": 6, "searchEngine": "google"})", defaults, false},
        // Duplicate keys: the last one counts.
        {R"({"version": 9, "version": 5, "searchEngine": "bing", "searchEngine": "google"})",
         google},
        // Placement from version 4 on.
        {R"({"version": 3, "placement": "window"})", defaults},
        {R"({"version": 4, "placement": "window"})", [](auto& s) { s.docked = false; }},
        {R"({"version": 5, "placement": "Window"})", defaults},
        {R"({"version": 5, "placement": null})", defaults},
        // Engines, the offer and the switch.
        {R"({"version": 5, "searchEngine": "Google"})", defaults},
        {R"({"version": 5, "searchEngine": 1})", defaults},
        {R"({"version": 5, "searchEngine": "ecosia"})", [](auto& s) { s.search_engine = "ecosia"; }},
        {R"({"version": 5, "signInOffer": "answered"})",
         [](auto& s) { s.sign_in_offer_answered = true; }},
        {R"({"version": 5, "signInOffer": "Answered"})", defaults},
        {R"({"version": 5, "adBlocking": false})", [](auto& s) { s.ad_blocking = false; }},
        {R"({"version": 5, "adBlocking": "false"})", defaults},
        // Lists and maps keep what has the right form.
        {R"({"version": 5, "profiles": [{"id": "a", "label": "A"}, {"label": "no id"}, {"id": 5},
             "x", {"id": "b", "label": 7}, {"id": "c", "label": ""}, {"id": ""}]})",
         [](auto& s) {
             // An entry without a string id is dropped, but an empty id counts as one. A label
             // that is absent or not a string becomes "Default", while an empty label is kept as
             // it is.
             s.profiles = {{"a", "A"}, {"b", "Default"}, {"c", ""}, {"", "Default"}};
         }},
        {R"({"version": 5, "profiles": {"id": "a"}})", defaults},
        {R"({"version": 5, "approvedOrigins": ["https://b.cd", 5, null, "http://a.bc"]})",
         [](auto& s) { s.approved_origins = {"https://b.cd", "http://a.bc"}; }},
        {R"({"version": 5, "storeProfiles": {"p2": 5, "p1": "s1", "p3": null}})",
         [](auto& s) { s.profile_store = {{"p1", "s1"}}; }},
        {R"({"version": 5, "signIns": {
             "p": {"browser": ")" + long_browser + R"(", "browserId": "c", "at": -5,
                   "sites": 2.5, "cookies": 3},
             "q": {"browserId": "no browser"},
             "r": "text",
             "s": {"browser": "S", "at": 1e3, "sites": "4", "profile": 1},
             "t": {"browser": "T", "at": 18446744073709551615, "sites": 0}}})",
         [&](auto& s) {
             // Numbers count only as unsigned integers, so -5 and 2.5 both become 0 while the 3
             // beside them is kept. Entries "q" and "r" vanish: one has no browser, the other is
             // no object.
             s.sign_ins["p"] = {std::string(120, 'b'), "c", "", "", 0, 0, 3};
             // Wrong types cost the field and not the entry: 1e3 has an exponent, "4" is a string
             // and the profile is a number, so they fall back to 0 and empty text.
             s.sign_ins["s"] = {"S", "", "", "", 0, 0, 0};
             s.sign_ins["t"] = {"T", "", "", "", UINT64_MAX, 0, 0};
         }},
        {R"({"version": 5, "signIns": {"p": {"browser": ")" + std::string(118, 'x') +
             "\xC3\xA9\xC3\xA9\xC3\xA9" R"("}}})",
         [](auto& s) {
             // The limit counts characters, not bytes: 118 letters and two of the three accented
             // ones make 120 characters in 122 bytes. A cut at 120 bytes would keep just one of
             // them.
             s.sign_ins["p"].browser = std::string(118, 'x') + "\xC3\xA9\xC3\xA9";
         }},
        // Ads: the first 500 keys found, then merged.
        {R"({"version": 5, "adsAllowed": [)" + ads_of(600) + "]}",
         [](auto& s) { s.ads_allowed = keys_of(500); }},
        {R"({"version": 5, "adsAllowed": ["bc", 1, "1.2.3.4", "a..b", )" + ads_of(500) +
             R"(, "www.late.bc"]})",
         [](auto& s) { s.ads_allowed = keys_of(500); }},
        {R"({"version": 5, "adsAllowed": ["A.BC", "x.a.bc", )" + ads_of(498) + R"(, "z.zz"]})",
         [](auto& s) {
             // "A.BC" and "x.a.bc" both give a.bc, yet each uses one of the 500 places. With the
             // 498 that follow the places are full, so "z.zz" is left out and 499 distinct keys
             // remain. In the case before, the four unusable entries use no place, so all 500
             // sites fit and just the late one is lost.
             s.ads_allowed = keys_of(498);
             s.ads_allowed.insert("a.bc");
         }},
    };
    for (const Case& c : cases) {
        BrowserSettings expected;
        c.expect(expected);
        const LoadedSettings got = parse_settings(c.text);
        // The allowed-ads cases run to thousands of bytes, so a failure shows just the start of
        // the text.
        const std::string shown = c.text.substr(0, 120);
        EXPECT_EQ(got.save_blocked, c.save_blocked) << shown;
        EXPECT_EQ(got.settings, expected) << shown;
    }
}

// ---- writing ----

constexpr std::string_view kDefaultFile = R"({
  "adBlocking": true,
  "adsAllowed": [],
  "approvedOrigins": [],
  "minReaderVersion": 1,
  "placement": "docked",
  "profiles": [],
  "searchEngine": "duckduckgo",
  "signInOffer": null,
  "signIns": {},
  "storeProfiles": {},
  "version": 5
})";

// Moves every stored setting away from its default, so that a field forgotten by the writer or the
// reader breaks the golden text or the round trip. A new setting should be given a value here too.
BrowserSettings full_record() {
    BrowserSettings s;
    s.profiles = {{"0b7c5e2a-93f1-4c1e-8a4b-2f6d1e9c3a70", "Work \"q\" \\ \xC3\xA9"},
                  {"p2", ""}};
    s.approved_origins = {"http://a.bc:8080", "https://x.yz"};
    s.search_engine = "brave";
    s.profile_store = {{"p1", "store-1"}};
    s.sign_ins["p1"] = {"C \b\t\n\f\r \x01\x1f \xC3\xA9 \x7f /", "chrome", "Person 1", "Default",
                        1700000000000, 3, UINT64_MAX};
    // Given out of order on purpose; the set sorts them, so the file lists a.bc first.
    s.ads_allowed = {"x.co.uk", "a.bc"};
    s.docked = false;
    s.sign_in_offer_answered = true;
    s.ad_blocking = false;
    return s;
}

// Inside the raw literal a backslash is a plain character, so \b here is the two-character escape
// found in the file. The 0x7f byte has to come from an ordinary literal spliced in between, as a
// raw one cannot spell it.
const std::string kFullFile = R"({
  "adBlocking": false,
  "adsAllowed": [
    "a.bc",
    "x.co.uk"
  ],
  "approvedOrigins": [
    "http://a.bc:8080",
    "https://x.yz"
  ],
  "minReaderVersion": 1,
  "placement": "window",
  "profiles": [
    {
      "id": "0b7c5e2a-93f1-4c1e-8a4b-2f6d1e9c3a70",
      "label": "Work \"q\" \\ é"
    },
    {
      "id": "p2",
      "label": ""
    }
  ],
  "searchEngine": "brave",
  "signInOffer": "answered",
  "signIns": {
    "p1": {
      "at": 1700000000000,
      "browser": "C \b\t\n\f\r \u0001\u001f é )" "\x7f" R"( /",
      "browserId": "chrome",
      "cookies": 18446744073709551615,
      "profile": "Person 1",
      "profileKey": "Default",
      "sites": 3
    }
  },
  "storeProfiles": {
    "p1": "store-1"
  },
  "version": 5
})";

// What a read keeps is written back and read again unchanged: no allowed-ads
// site is lost at a later start.
TEST(SettingsParse, AllowedAdsSitesSurviveRestarts) {
    // "x.b.0.a1" is reduced to "0.a1", and "Shop.A.BC." loses its capitals, its first label and
    // the final dot. The other two entries give no site.
    const LoadedSettings first = parse_settings(
        R"({"version": 5, "adsAllowed": ["a.0.1", "x.b.0.a1", "Shop.A.BC.", "1.2.3.4"]})");
    EXPECT_EQ(first.settings.ads_allowed, (std::set<std::string>{"0.a1", "a.bc"}));
    // The reduced keys must come through the reader as themselves. If "0.a1" were refused or
    // shortened again on rereading, the person's choice would disappear one start later.
    const LoadedSettings second = parse_settings(serialize_settings(first.settings));
    const LoadedSettings third = parse_settings(serialize_settings(second.settings));
    EXPECT_EQ(second.settings.ads_allowed, first.settings.ads_allowed);
    EXPECT_EQ(third.settings.ads_allowed, first.settings.ads_allowed);
}

TEST(SettingsSerialize, GoldenBytesAndRoundTrip) {
    EXPECT_EQ(serialize_settings(BrowserSettings{}), kDefaultFile);
    EXPECT_EQ(serialize_settings(full_record()), kFullFile);

    for (const BrowserSettings& record : {BrowserSettings{}, full_record()}) {
        const std::string text = serialize_settings(record);
        const LoadedSettings reread = parse_settings(text);
        EXPECT_FALSE(reread.save_blocked);
        EXPECT_EQ(reread.settings, record);
        // Writing what was just read must give the same bytes, so loading and saving without a
        // change leaves the file as it was.
        EXPECT_EQ(serialize_settings(reread.settings), text);
    }

    // The writer's text is the library's pretty form of the same document,
    // whichever lists are empty and whatever bytes the texts hold.
    BrowserSettings one_profile;
    one_profile.profiles = {{"p", "x"}};
    BrowserSettings every_control;
    std::string controls;
    // Starts at 0, so the text holds a NUL byte too; code that treated it as a C string would stop
    // at once. It serves as both key and value, as both need escaping.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    every_control.profile_store = {{controls, controls + "\"\\\x7f"}};
    every_control.sign_ins[""] = {};
    every_control.approved_origins = {""};
    for (const BrowserSettings& record : {one_profile, every_control, full_record()}) {
        const std::string text = serialize_settings(record);
        // Parsing and printing again compares the writer with the library without a golden text
        // for each record. It also requires the writer's output to be valid JSON, as the parse
        // result is used unchecked.
        EXPECT_EQ(text, json::dump_pretty(*json::parse(text), 2));
    }
}

// ---- on disk ----

using test::mode_of;
using test::names_in;

// Has to match the name the writer picks for its temporary file. The link test plants its link
// there, and with another name the link would remain and fail the final folder listing.
std::string temporary_name() { return ".settings.json." + std::to_string(::getpid()); }

// Holds the save lock for just this one write. The write function takes the lock as an argument,
// so a caller has to have it first. Tests replace single system calls through the last parameter.
Status save(const fs::path& path, const BrowserSettings& settings,
            const platform::FileWriteCalls& calls = {}) {
    const SettingsSaveLock lock = lock_settings_saves();
    return write_browser_settings_file(lock, path, settings, calls);
}

// Modes are checked as asked for, so the umask must not take bits.
class SettingsFileTest : public ::testing::Test {
protected:
    // 022 removes write permission for group and others alone, so 0600 and 0700 arrive unchanged
    // and a mode that is too wide, such as 0644, would still show. The umask belongs to the whole
    // process, which is why TearDown puts the old one back.
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }

    test::TempDir dir_;
    mode_t old_umask_ = 0;
};

TEST_F(SettingsFileTest, SavesIntoNewFoldersAndReadsBack) {
    // Neither folder exists yet, so the save has to create both, each open to the owner alone.
    const fs::path path = dir_.path / "home" / "browser" / "settings.json";
    ASSERT_TRUE(save(path, full_record()));
    EXPECT_EQ(platform::read_file(path), kFullFile);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir_.path / "home"), 0700u);
    EXPECT_EQ(mode_of(dir_.path / "home" / "browser"), 0700u);
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"settings.json"});

    const LoadedSettings loaded = load_browser_settings(path);
    EXPECT_EQ(loaded.settings, full_record());
    EXPECT_FALSE(loaded.save_blocked);

    // The default text is shorter than the full one, so an exact match also shows that nothing of
    // the longer file is left at the end.
    ASSERT_TRUE(save(path, BrowserSettings{}));
    EXPECT_EQ(platform::read_file(path), kDefaultFile);
}

// The writer never writes what the reader refuses: a file of exactly the
// reader's cap is saved and read back; one byte more is refused and the last
// file stays.
TEST_F(SettingsFileTest, NoFileIsWrittenThatTheReaderWouldRefuse) {
    const fs::path path = dir_.path / "settings.json";
    const auto with_origin_of = [](std::size_t n) {
        BrowserSettings settings;
        settings.approved_origins.push_back("http://" + std::string(n, 'a') + ".bc");
        return settings;
    };
    // Each byte of the origin is a byte of the file.
    const std::size_t fixed = serialize_settings(with_origin_of(0)).size();
    const std::size_t fits = kMaxSettingsFileBytes - fixed;
    ASSERT_EQ(serialize_settings(with_origin_of(fits)).size(), kMaxSettingsFileBytes);

    ASSERT_TRUE(save(path, with_origin_of(fits)));
    EXPECT_EQ(load_browser_settings(path).settings, with_origin_of(fits));
    const Status refused = save(path, with_origin_of(fits + 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSettingsTooLarge);
    EXPECT_EQ(load_browser_settings(path).settings, with_origin_of(fits));
    // The refusal must leave no temporary file beside the one that stayed.
    EXPECT_EQ(names_in(dir_.path), std::set<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, PathWithoutFolderIsRefused) {
    // A bare file name has no parent folder. The save must refuse it, not fall back to the current
    // folder, so neither the file nor its temporary may appear there.
    const fs::path before = fs::current_path();
    EXPECT_EQ(save("settings.json", full_record()).error(), "no settings folder");
    EXPECT_FALSE(fs::exists(before / "settings.json"));
    EXPECT_FALSE(fs::exists(before / temporary_name()));
}

// Fails the tenth byte onwards, after a real partial write.
ssize_t write_then_fail(int fd, const void* data, std::size_t size) {
    // Kept between calls because a writer goes on after a short write: the first call puts at most
    // ten bytes in the file, the next one fails with ENOSPC. The count returns to zero on failure,
    // so a later use starts afresh.
    static thread_local std::size_t written = 0;
    if (written >= 10) {
        written = 0;
        errno = ENOSPC;
        return -1;
    }
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 10 - written));
    if (n > 0) written += static_cast<std::size_t>(n);
    return n;
}

TEST_F(SettingsFileTest, FailedStepKeepsOldFileAndLeavesNoTemporary) {
    struct Case {
        const char* step;
        platform::FileWriteCalls calls;
        int error;
    };
    std::vector<Case> cases(4);
    cases[0] = {"folder", {}, EROFS};
    // Each replacement sets errno before it returns -1, as the real call would, since the error
    // text of the save is made from it.
    cases[0].calls.mkdir = [](const char*, mode_t) { errno = EROFS; return -1; };
    cases[1] = {"write", {}, ENOSPC};
    cases[1].calls.write = write_then_fail;
    cases[2] = {"flush", {}, EIO};
    cases[2].calls.fsync = [](int) { errno = EIO; return -1; };
    cases[3] = {"move", {}, EXDEV};
    cases[3].calls.rename = [](const char*, const char*) { errno = EXDEV; return -1; };

    for (const Case& c : cases) {
        const test::TempDir dir;
        const fs::path folder = dir.path / "browser";
        const fs::path path = folder / "settings.json";
        // Folder creation can only fail where the folder does not exist yet, so that case starts
        // with nothing. The others need an old file that the failed save could damage.
        if (std::string_view(c.step) != "folder") {
            ASSERT_TRUE(save(path, BrowserSettings{}));
        }
        // The text must come from the step that failed. Cleaning up the temporary file must not
        // replace its errno with another one.
        EXPECT_EQ(save(path, full_record(), c.calls).error(), std::strerror(c.error)) << c.step;
        if (std::string_view(c.step) == "folder") {
            EXPECT_FALSE(fs::exists(folder)) << c.step;
        } else {
            EXPECT_EQ(platform::read_file(path), kDefaultFile) << c.step;
            EXPECT_EQ(names_in(folder), std::set<std::string>{"settings.json"}) << c.step;
        }
        // The next save goes through.
        ASSERT_TRUE(save(path, full_record())) << c.step;
        EXPECT_EQ(platform::read_file(path), kFullFile) << c.step;
    }
}

TEST_F(SettingsFileTest, LinkAtTemporaryNameIsNotFollowed) {
    const fs::path path = dir_.path / "settings.json";
    const fs::path victim = dir_.path / "victim";
    ASSERT_TRUE(platform::replace_file_atomically(victim, "untouched"));
    // Opening the temporary name through this link would write the settings into the victim file.
    // The listing at the end shows that the link itself is gone as well.
    fs::create_symlink(victim, dir_.path / temporary_name());

    ASSERT_TRUE(save(path, full_record()));
    EXPECT_EQ(platform::read_file(path), kFullFile);
    EXPECT_EQ(platform::read_file(victim), "untouched");
    EXPECT_EQ(names_in(dir_.path), (std::set<std::string>{"settings.json", "victim"}));
}

TEST_F(SettingsFileTest, ReadingGivesDefaultsForWhatIsNoUsableFile) {
    const std::string google = R"({"version": 5, "searchEngine": "google"})";
    const fs::path file = dir_.path / "settings.json";

    // No path at all is treated like a missing file: the caller gets the defaults and no error.
    EXPECT_EQ(load_browser_settings(std::nullopt).settings, BrowserSettings{});
    EXPECT_EQ(load_browser_settings(file).settings, BrowserSettings{});  // missing

    // A FIFO with no writer would block a plain open or read.
    const fs::path fifo = dir_.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_browser_settings(fifo).settings, BrowserSettings{});

    const fs::path folder = dir_.path / "folder";
    fs::create_directory(folder);
    EXPECT_EQ(load_browser_settings(folder).settings, BrowserSettings{});

    // The size cap, at and beyond it.
    std::string padded = google;
    // Adds an empty string member just before the closing brace. The text then ends in a quote and
    // a brace, so inserting two places before the end puts the filler inside that string and the
    // JSON stays valid at any size.
    padded.insert(padded.size() - 1, ", \"pad\": \"\"");
    padded.insert(padded.size() - 2, kMaxSettingsFileBytes - padded.size(), 'x');
    ASSERT_EQ(padded.size(), kMaxSettingsFileBytes);
    ASSERT_TRUE(platform::replace_file_atomically(file, padded));
    EXPECT_EQ(load_browser_settings(file).settings.search_engine, "google");
    padded.insert(padded.size() - 2, "x");
    ASSERT_TRUE(platform::replace_file_atomically(file, padded));
    // The text is still valid JSON, so its size alone makes the reader fall back to the defaults.
    EXPECT_EQ(load_browser_settings(file).settings, BrowserSettings{});

    // A link to a usable file is followed.
    const fs::path real = dir_.path / "real.json";
    ASSERT_TRUE(platform::replace_file_atomically(real, google));
    fs::create_symlink(real, dir_.path / "link.json");
    EXPECT_EQ(load_browser_settings(dir_.path / "link.json").settings.search_engine, "google");
}

TEST_F(SettingsFileTest, ConcurrentSavesNeverShowAMixedFile) {
    constexpr int kWriters = 8;
    std::vector<BrowserSettings> records(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        BrowserSettings& r = records[i];
        // Profile id, label letter and origins all carry the writer's number, so a file put
        // together from two saves equals none of the records. Writer 2, for example, has a label
        // of 200 times "c".
        r.profiles = {{"writer-" + std::to_string(i), std::string(200, static_cast<char>('a' + i))}};
        // 300 origins bring each file to about 10 KB, which gives a reader more chance to meet a
        // half-written one.
        for (int o = 0; o < 300; ++o) {
            r.approved_origins.push_back("https://w" + std::to_string(i) + "-" +
                                         std::to_string(o) + ".example.com");
        }
        r.docked = i % 2 == 0;
    }
    const fs::path path = dir_.path / "browser" / "settings.json";
    // Puts a complete file in place before the threads start, so the first read cannot find it
    // missing.
    ASSERT_TRUE(save(path, records[0]));

    std::atomic<int> writers_left{kWriters};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value because the loop variable changes and ends while the
        // threads still run. The rest is shared by reference and has to outlive the joins.
        writers.emplace_back([&, i] {
            for (int n = 0; n < 25; ++n) EXPECT_TRUE(save(path, records[i]));
            --writers_left;
        });
    }
    int reads = 0;
    // Reads at least once, even if all writers have finished before the first check of the
    // counter.
    do {
        const auto text = platform::read_regular_file(path, kMaxSettingsFileBytes);
        ASSERT_TRUE(text) << text.error();
        ASSERT_TRUE(json::parse(*text)) << "read " << reads;
        const BrowserSettings got = parse_settings(*text).settings;
        // Valid JSON is not enough: what was read must equal one writer's whole record.
        EXPECT_NE(std::find(records.begin(), records.end(), got), records.end()) << "read " << reads;
        ++reads;
    } while (writers_left.load() > 0);
    for (auto& w : writers) w.join();
    EXPECT_GT(reads, 0);
    // The temporary name holds the process id and nothing of the thread, so all eight writers use
    // the same one. The save lock keeps them from using it at the same time, and none may remain
    // once they are done.
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"settings.json"});
}

}  // namespace
}  // namespace corvane::browser
