// The login import helper's operations on this platform: what each answers
// for a paired and an unpaired browser profile, whatever lies at the
// profile database's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "browser/model/helper_operations.h"
#include "browser/model/shared.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;

const std::string kOnMacOnly(kSignInsOnMacOnly);
const std::string kOk = "ok";

// These overloads flatten each kind of result into one string, so a success and an error can be
// compared by the same EXPECT_EQ. A listing at revision 5 with one site reads "revision 5, 1
// sites".
std::string shown(const Status& status) { return status ? kOk : status.error(); }
std::string shown(const Result<ImportedSiteList>& listing) {
    if (!listing) return listing.error();
    return "revision " + std::to_string(listing->revision) + ", " +
           std::to_string(listing->sites.size()) + " sites";
}
template <class T>
std::string shown(const Result<std::vector<T>>& read) {
    return read ? std::to_string(read->size()) + " cookies" : read.error();
}

TEST(LoginImportHelperHere, AnswersFromThePairingAndTheProfileDatabase) {
    test::TempDir dir;
    const fs::path profiles = dir.path / "profiles";
    const fs::path database = profiles / "profiles.sqlite";
    LoginImportHelper helper;
    helper.paths.profiles_folder = profiles;
    // Only the name "paired" has a store; any other profile counts as unpaired.
    helper.store_lookup = [](std::string_view profile) -> std::optional<std::string> {
        if (profile == "paired") return "store-1";
        return std::nullopt;
    };

    // Removes the whole temporary folder and not just profiles, because some cases put a file
    // beside it and one replaces profiles itself with a file. Without this, a leftover link or
    // file would decide the next case.
    const auto reset = [&] {
        fs::remove_all(dir.path);
        fs::create_directories(profiles);
    };
    struct Case {
        std::string what;
        std::function<void()> lay_out;
        std::string clear_paired;  // also the clear of every profile
    };
    // The system's text for ELOOP, expected to reach the caller unchanged.
    const std::string loop = "Too many levels of symbolic links";
    // The expected clear depends on what the path leads to once links are followed. A regular
    // file, direct or linked, gives the platform error; a folder, a dangling link or nothing at
    // all counts as already clear; a loop reports its own error.
    const std::vector<Case> cases = {
        {"missing", [] {}, kOk},
        {"a file", [&] { std::ofstream(database) << "x"; }, kOnMacOnly},
        {"a folder", [&] { fs::create_directory(database); }, kOk},
        {"a link to a file",
         [&] {
             std::ofstream(dir.path / "elsewhere") << "x";
             fs::create_symlink(dir.path / "elsewhere", database);
         },
         kOnMacOnly},
        {"a dangling link", [&] { fs::create_symlink(dir.path / "nowhere", database); }, kOk},
        {"a link loop",
         [&] {
             // Each link points at the other, so following either one never arrives at a file.
             fs::create_symlink(profiles / "other", database);
             fs::create_symlink(database, profiles / "other");
         },
         loop},
        {"under a profiles folder that is a file",
         [&] {
             // With a file as its parent the database path cannot exist, which is treated like a
             // missing database.
             fs::remove_all(profiles);
             std::ofstream(profiles) << "x";
         },
         kOk},
        {"a file again (nothing was cached)", [&] { std::ofstream(database) << "x"; },
         kOnMacOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.lay_out();
        // Listing and reading must answer the same in every case, so the pairing decides them and
        // not the database.
        EXPECT_EQ(shown(list_imported_sites(helper, "paired")), kOnMacOnly);
        EXPECT_EQ(shown(list_imported_sites(helper, "unpaired")), "revision 0, 0 sites");
        EXPECT_EQ(shown(read_imported_sign_ins(helper, "paired", 0, {"a.bc"})), kOnMacOnly);
        // Whatever revision and hosts are given.
        EXPECT_EQ(shown(read_imported_sign_ins(helper, "unpaired", 7, {})),
                  kNoImportedSignIns);
        EXPECT_EQ(shown(clear_imported_sign_ins(helper, "paired")), c.clear_paired);
        EXPECT_EQ(shown(clear_imported_sign_ins(helper, std::nullopt)), c.clear_paired);
        // An unpaired profile clears without the database being looked at.
        EXPECT_EQ(shown(clear_imported_sign_ins(helper, "unpaired")), kOk);
    }
}

TEST(LoginImportHelperHere, CallsGoThroughTheHelpersOwnTable) {
    LoginImportHelper helper;
    helper.store_lookup = [](std::string_view) { return std::nullopt; };
    std::vector<std::string> calls;
    helper.operations.list_imported_sites = [&](const LoginImportHelper&, std::string_view p)
        -> Result<ImportedSiteList> {
        calls.push_back("list " + std::string(p));
        return ImportedSiteList{5, {{"a.bc", 2, true, false}}};
    };
    helper.operations.clear_imported_sign_ins =
        [&](const LoginImportHelper&, const std::optional<std::string>& p) -> Status {
        calls.push_back("clear " + p.value_or("*"));
        return fail("no");
    };
    // This platform's own entry would list an unpaired profile as revision 0 with no sites, so
    // revision 5 shows that the replacement was called.
    EXPECT_EQ(shown(list_imported_sites(helper, "p1")), "revision 5, 1 sites");
    EXPECT_EQ(shown(clear_imported_sign_ins(helper, std::nullopt)), "no");
    // The untouched entry is still this platform's.
    EXPECT_EQ(shown(read_imported_sign_ins(helper, "p1", 0, {})), kNoImportedSignIns);
    // Two entries in call order: the read added none, and the clear without a profile was logged
    // as *.
    EXPECT_EQ(calls, (std::vector<std::string>{"list p1", "clear *"}));
}

}  // namespace
}  // namespace corvane::browser
