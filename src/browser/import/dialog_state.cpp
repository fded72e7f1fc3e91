/*
 * Builds the values the import dialog shows and keeps the current one in a single shared slot. The
 * failure functions only shape an object; publish_import_state completes it, replaces the slot as
 * a whole and schedules the push. Readers get a copy, so editing it changes nothing until it is
 * published again.
 */
#include "browser/import/dialog_state.h"

#include <algorithm>
#include <array>
#include <utility>

#include "browser/model/push.h"
#include "browser/model/state_entries.h"

namespace corvane::browser {

bool is_recoverable_import_code(std::string_view code) {
    static constexpr std::array<std::string_view, 7> kRecoverable{
        "BROWSER_IMPORT_LIMIT",     "BROWSER_COOKIE_SCOPE",        "BROWSER_PROFILE_CHANGED",
        "BROWSER_IMPORT_SELECTION", "BROWSER_IMPORT_SENSITIVE",    "BROWSER_IMPORT_CONFIRMATION",
        "BROWSER_SOURCE_KEY_REQUIRED",
    };
    return std::ranges::find(kRecoverable, code) != kRecoverable.end();
}

void publish_import_state(const fw::App& app, BrowserShared& shared, Json value) {
    // A dialog copied from the slot with `targets` in it keeps that list and its `target` when
    // published again, even if the profiles have changed since.
    if (value.is_object() && !value.contains("targets")) {
        Json targets = Json::array();
        {
            // The broker lock does not nest: it is released before
            // get_current_profile takes it again.
            auto broker = lock_broker_state(*shared.model);
            for (const BrowserProfile& profile : broker->profiles) {
                targets.push_back(Json{{"id", profile.id}, {"label", profile.label}});
            }
        }
        value["targets"] = std::move(targets);
        if (!value.contains("target")) {
            const auto current = get_current_profile(*shared.model);
            value["target"] = current ? Json(current->first) : Json(nullptr);
        }
    }
    {
        // The value is complete before this lock is taken, so the slot lock and the broker lock
        // are not held together here.
        auto slot = shared.import_dialog.lock();
        *slot = std::move(value);
    }
    schedule_browser_state_push(app);
}

void publish_import_failure(const fw::App& app, BrowserShared& shared, const ImportError& error) {
    publish_import_state(app, shared,
                         Json{{"state", "failed"}, {"code", error.code}, {"message", error.message}});
}

void publish_import_error(const fw::App& app, BrowserShared& shared, const Json& dialog,
                          const ImportError& error) {
    // The code alone is not enough: BROWSER_IMPORT_LIMIT returns to the sites when the dialog has
    // an `importId`, and ends as "failed" when it has none.
    if (is_recoverable_import_code(error.code) && json::string_member(dialog, "importId")) {
        Json back = dialog;
        back["state"] = "sites";
        back["error"] = error.message;
        // Erasing a missing member does nothing, so this holds for steps before a review too.
        // Other members, `importId` among them, stay.
        back.erase("review");
        publish_import_state(app, shared, std::move(back));
        return;
    }
    publish_import_failure(app, shared, error);
}

void publish_import_message(const fw::App& app, BrowserShared& shared, std::string_view message) {
    publish_import_state(app, shared, Json{{"state", "failed"}, {"message", message}});
}

Json copy_import_dialog(BrowserShared& shared) {
    // The temporary lock lasts until the return value is built, so the copy is made under it.
    return *shared.import_dialog.lock();
}

Json without_secrets(Json result) {
    // The type test is needed because erasing by key throws on a value that is no object.
    if (result.is_object()) result.erase("secrets");
    return result;
}

}  // namespace corvane::browser
