#include "browser/import/import_run.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "browser/import/destination.h"
#include "browser/import/dialog_state.h"
#include "browser/import/helper_process.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/operations.h"
#include "browser/model/push.h"
#include "browser/selection_readers.h"
#include "browser/signins/import_step.h"
#include "browser/signins/load_workers.h"
#include "common/text.h"

namespace corvane::browser {

namespace {

// A restart reads a record's texts cut to this many scalar values.
constexpr std::size_t kSignInTextChars = 120;

std::string dialog_text(const Json& dialog, std::string_view object, std::string_view member) {
    if (!dialog.is_object()) return {};
    const auto inner = dialog.find(object);
    if (inner == dialog.end()) return {};
    return text::cut_to_chars(json::string_member(*inner, member).value_or(""), kSignInTextChars);
}

Json member_or_null(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? Json(nullptr) : *found;
}

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool start_import_step_thread(ImportStepInput input) {
    return start_import_step_thread_with(std::move(input), platform::start_detached_thread);
}

void run_sign_in_import(HelperProcess& helper, const fw::App& app,
                        const std::shared_ptr<BrowserShared>& shared, const std::string& import_id,
                        Json selection, std::optional<std::string> requested_target,
                        const ImportRunEnv& env) {
    BrowserShared& browser = *shared;
    const Json dialog = copy_import_dialog(browser);
    if (!requested_target) requested_target = json::string_member(dialog, "target");

    const auto target = resolve_import_target(browser, requested_target);
    if (!target) {
        publish_import_message(app, browser, kNoProfile);
        return;
    }
    auto store_id = ensure_store_profile(helper, browser, target->id, target->label);
    if (!store_id) {
        publish_import_failure(app, browser, store_id.error());
        return;
    }

    const auto reviewed = send_helper_request(
        helper, "review",
        Json{{"importId", import_id}, {"selection", selection}, {"profileId", *store_id}});
    if (!reviewed) {
        publish_import_error(app, browser, dialog, reviewed.error());
        return;
    }
    const Json revision = member_or_null(member_or_null(*reviewed, "destination"), "revision");
    const Json* site_ids = selection.is_object() && selection.contains("siteIds")
                               ? &selection["siteIds"]
                               : nullptr;
    const std::uint64_t chosen =
        site_ids && site_ids->is_array() ? static_cast<std::uint64_t>(site_ids->size()) : 0;

    const auto confirmed = send_helper_request(helper, "confirm",
                                               Json{{"importId", import_id},
                                                    {"selection", selection},
                                                    {"profileId", *store_id},
                                                    {"profileRevision", revision}});
    if (!confirmed) {
        publish_import_error(app, browser, dialog, confirmed.error());
        return;
    }
    const std::uint64_t imported = json::u64_member(*confirmed, "imported").value_or(0);
    const SignInRecord record{
        .browser = dialog_text(dialog, "browser", "name"),
        .browser_id = dialog_text(dialog, "browser", "id"),
        .profile = dialog_text(dialog, "profile", "label"),
        .profile_key = dialog_text(dialog, "profile", "key"),
        .at = wall_clock_ms(),
        .sites = json::u64_member(*confirmed, "selectedSites").value_or(chosen),
        .cookies = imported,
    };
    // Stored only for a profile that still exists, under the broker lock, so
    // that a deletion comes wholly before (no record) or after (its clearing
    // removes the record).
    bool stored = false;
    {
        auto broker = lock_broker_state(*browser.model);
        if (std::ranges::find(broker->profiles, target->id, &BrowserProfile::id) !=
            broker->profiles.end()) {
            (*browser.model->sign_ins.lock())[target->id] = record;
            stored = true;
        }
    }
    if (!stored) {
        publish_import_message(app, browser, kNoProfile);
        return;
    }
    save_browser_settings(*browser.model);

    publish_import_state(app, browser,
                         Json{{"state", "imported"},
                              {"imported", imported},
                              {"selectedSites", member_or_null(*confirmed, "selectedSites")},
                              {"excluded", member_or_null(*confirmed, "excluded")}});

    TextSet hosts;
    if (site_ids && site_ids->is_array()) {
        for (std::string host : collect_json_strings(site_ids->get_ref<const Json::array_t&>())) {
            hosts.insert(std::move(host));
        }
    }
    const std::uint64_t confirmed_revision =
        json::u64_member(member_or_null(*confirmed, "profile"), "revision").value_or(0);

    const LoginImportHelper* helper_object = env.helper_object ? env.helper_object() : nullptr;
    if (!helper_object) return;

    std::optional<PendingConfirmation> taken;
    {
        auto pending = browser.model->pending_confirmations.lock();
        const auto id = record_site_confirmation(*pending, target->id, confirmed_revision,
                                                 std::move(hosts), browser.model->clock.now());
        if (!id) return;
        for (auto it = pending->begin(); it != pending->end(); ++it) {
            if (it->id == *id) {
                taken = std::move(*it);
                pending->erase(it);
                break;
            }
        }
    }
    if (!taken) return;
    publish_browser_slot(app, browser, Json{{"state", "loading"}, {"profile", target->id}});
    const bool started = env.start_step && env.start_step(ImportStepInput{
                                               .shared = shared,
                                               .app = app,
                                               .confirmation = std::move(*taken),
                                               .target_profile = target->id,
                                               .helper = helper_object,
                                           });
    if (!started) {
        publish_browser_slot(app, browser, sign_in_load_failed(target->id, kSwitchNoThread));
    }
}

}  // namespace corvane::browser
