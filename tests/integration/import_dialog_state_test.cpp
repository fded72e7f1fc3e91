// The import dialog's publishers: what `targets` and `target` each value
// receives, which errors send the dialog back to the sites, and the push that
// follows each publication.
#include "browser/import/dialog_state.h"

#include <gtest/gtest.h>

#include "browser/model/push.h"
#include "support/browser_model.h"
#include "support/import_session.h"
#include "support/wait_for.h"

namespace corvane::browser {
namespace {

// Calls the publishers of the import dialog and compares what they leave in the shared
// import_dialog slot. A plain state is completed with the profiles to choose from, an error either
// leads back to the sites or replaces the dialog with a failure, and a failure is published
// directly. The first two tests read the slot right after the call. The last one waits for the
// event in the browser webview, since the push arrives later than the slot changes.
const std::string kFirst = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSecond = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const Json kTargets = {{{"id", kFirst}, {"label", "Work"}}, {{"id", kSecond}, {"label", "Home"}}};

// merge_patch adds or replaces the members of the patch and removes a member whose patch is null,
// so a null cannot be set this way. The value is a copy, which lets several cases start from the
// same dialog.
Json patched(Json value, const Json& patch) {
    value.merge_patch(patch);
    return value;
}

// Without profiles there is no current one, which gives the null target and the empty targets of
// the "no profile" case.
test::ImportApp app_with(bool profiles) {
    BrowserSettings settings;
    if (profiles) settings.profiles = {{kFirst, "Work"}, {kSecond, "Home"}};
    return test::ImportApp(test::make_browser_shared(settings));
}

TEST(ImportDialogState, PublishedObjectsGetTargetsAndTarget) {
    struct Case {
        const char* name;
        bool profiles;
        Json value;
        Json stored;
    };
    // The two members are not filled in alike. A value that brings its own targets, even the
    // number 1, gets no target, while a value with just a target keeps it and gets the targets.
    // Null stays null.
    const Case cases[] = {
        {"two profiles", true, {{"state", "starting"}},
         {{"state", "starting"}, {"target", kFirst}, {"targets", kTargets}}},
        {"no profile", false, {{"state", "starting"}},
         {{"state", "starting"}, {"target", nullptr}, {"targets", Json::array()}}},
        {"targets without target", true, {{"state", "sites"}, {"targets", 1}},
         {{"state", "sites"}, {"targets", 1}}},
        {"target without targets", true, {{"state", "review"}, {"target", kSecond}},
         {{"state", "review"}, {"target", kSecond}, {"targets", kTargets}}},
        {"null", true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own app because the profiles differ. The planted state makes sure
        // that the null case really overwrites something.
        auto app = app_with(c.profiles);
        *app.shared->import_dialog.lock() = Json{{"state", "earlier"}};
        publish_import_state(*app.app, *app.shared, c.value);
        EXPECT_EQ(app.dialog(), c.stored);
    }
}

TEST(ImportDialogState, ErrorsReturnToTheSitesOnlyWhenRecoverableWithATextImportId) {
    const Json review = {{"importId", "imp-1"},
                         {"review", {{"n", 1}}},
                         {"state", "review"},
                         {"target", kSecond},
                         {"targets", {{{"id", "old"}, {"label", "Old"}}}}};
    // What a recoverable error leaves of the review dialog: the review member is gone and the
    // state is "sites". The target kSecond and the old targets stay, since both are already there
    // and are not filled in anew.
    Json back = review;
    back.erase("review");
    back["state"] = "sites";
    // A failure is built from nothing: importId and review are gone, and the target is the current
    // profile kFirst even where the dialog had kSecond.
    const auto failed = [](const std::string& code, const std::string& message) {
        return Json{{"code", code},
                    {"message", message},
                    {"state", "failed"},
                    {"target", kFirst},
                    {"targets", kTargets}};
    };
    struct Case {
        const char* name;
        Json dialog;
        ImportError error;
        Json stored;
    };
    // Going back takes both a recoverable code, matched exactly, and an importId that is text. So
    // lower case, a trailing blank and the importId 1 all fail, while an empty message still goes
    // back with an empty error.
    const Case cases[] = {
        {"recoverable", review, {"BROWSER_PROFILE_CHANGED", "Changed."},
         patched(back, {{"error", "Changed."}})},
        {"empty message", review, {"BROWSER_SOURCE_KEY_REQUIRED", ""},
         patched(back, {{"error", ""}})},
        {"numeric importId", patched(review, {{"importId", 1}}),
         {"BROWSER_IMPORT_LIMIT", "Too many."}, failed("BROWSER_IMPORT_LIMIT", "Too many.")},
        {"null dialog", nullptr, {"BROWSER_IMPORT_LIMIT", "Too many."},
         failed("BROWSER_IMPORT_LIMIT", "Too many.")},
        {"not recoverable", review, {"BROWSER_HELPER_FAILED", "Stopped."},
         failed("BROWSER_HELPER_FAILED", "Stopped.")},
        {"lower case", review, {"browser_profile_changed", "x"}, failed("browser_profile_changed", "x")},
        {"trailing blank", review, {"BROWSER_PROFILE_CHANGED ", "x"},
         failed("BROWSER_PROFILE_CHANGED ", "x")},
    };
    // One app can serve these cases, as the dialog is passed in as an argument and each
    // publication replaces the whole slot.
    auto app = app_with(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish_import_error(*app.app, *app.shared, c.dialog, c.error);
        EXPECT_EQ(app.dialog(), c.stored);
    }
}

TEST(ImportDialogState, PublicationsArePushedAndTheLastOneStays) {
    auto app = app_with(true);
    for (const char* state : {"starting", "browsers", "opening"}) {
        publish_import_state(*app.app, *app.shared, Json{{"state", state}});
    }
    publish_import_failure(*app.app, *app.shared, {"BROWSER_HELPER_FAILED", "Stopped."});
    // Keeps the importDialog of the latest state event. It stays null while there is no window or
    // no such event, and the wait then tries again.
    const auto last_pushed = [&] {
        Json last;
        const auto browser = app.backend->webview("browser");  // none until the window is made
        if (!browser) return last;
        for (const auto& event : browser->events) {
            if (event.name == kBrowserStateEvent) last = event.payload["importDialog"];
        }
        return last;
    };
    // Just the last event is compared, so the test does not depend on how many pushes the four
    // publications cause.
    EXPECT_TRUE(test::wait_for([&] { return json::string_member(last_pushed(), "state") == "failed"; }))
        << last_pushed().dump();
}

}  // namespace
}  // namespace corvane::browser
