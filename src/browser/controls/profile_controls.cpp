/*
 * Creates, renames, clears and deletes browser profiles by changing the broker's state under its
 * lock. Creating, renaming and deleting then save the settings once the lock is released; a
 * refused change returns before the save. Deletion goes further: it also ends leases, closes tabs
 * and hands the removal of sign-ins to a worker thread. The broker's profile list must keep at
 * least one entry, which the deletion checks under the same lock that it removes under.
 */
#include "browser/controls/profile_controls.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "browser/broker/leases.h"
#include "browser/broker/tabs.h"
#include "browser/ids.h"
#include "browser/model/state_entries.h"
#include "browser/signins/clear_workers.h"
#include "common/text.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kLabelChars = 80;

}  // namespace

Result<std::string> read_profile_label(const Json& request) {
    std::string_view given;
    if (request.is_object()) {
        const auto it = request.find("label");
        if (it != request.end() && it->is_string()) given = it->get_ref<const std::string&>();
    }
    // Trimmed before it is cut, so white space in front does not use up the limit: five spaces and
    // 80 letters keep all 80 letters. A label of nothing but white space becomes empty and is
    // refused.
    std::string label = text::cut_to_chars(text::trim_white_space(given), kLabelChars);
    if (label.empty()) return fail(std::string(kNameTheProfile));
    return label;
}

Result<Json> create_profile(BrowserModel& model, const Json& request) {
    const auto label = read_profile_label(request);
    if (!label) return fail(label.error());
    // The new id is made here and not taken from the request; the answer carries it so that the
    // page can address the profile.
    const std::string id = generate_uuid_v4();
    {
        auto broker = lock_broker_state(model);
        if (const auto added = add_browser_profile(*broker, id, *label); !added) {
            return fail(added.error().message);
        }
    }
    save_browser_settings(model);
    return Json{{"profile", id}};
}

// The checks run in a fixed order: a `profile` argument, a usable label, then whether the rename
// succeeds. An empty label for an unknown profile is therefore answered with the label's sentence.
Result<Json> rename_profile(BrowserModel& model, const Json& request) {
    const auto profile = get_control_string_arg(request, "profile");
    if (!profile) return fail(profile.error());
    {
        auto broker = lock_broker_state(model);
        const auto label = read_profile_label(request);
        if (!label) return fail(label.error());
        if (const auto renamed = rename_browser_profile(broker->profiles, *profile, *label);
            !renamed) {
            return fail(renamed.error().message);
        }
    }
    save_browser_settings(model);
    return Json();
}

Result<Json> clear_profile(BrowserModel& model, const Json& request) {
    const auto profile = get_control_string_arg(request, "profile");
    if (!profile) return fail(profile.error());
    // No inner block here: nothing is saved afterwards, so the lock can last until the return.
    auto broker = lock_broker_state(model);
    if (const auto ended = end_profile_leases(*broker, *profile, model.clock.now()); !ended) {
        return fail(ended.error().message);
    }
    return Json();
}

Result<Json> delete_profile(const std::shared_ptr<BrowserShared>& shared, const Json& request,
                            const SignInWork& work) {
    const auto profile = get_control_string_arg(request, "profile");
    if (!profile) return fail(profile.error());
    return apply_profile_change(shared, std::string(*profile), work);
}

// Everything from the existence check to the recorded removal happens under one lock, so no other
// holder of it sees the profile half removed or removes the last other profile in between.
Result<Json> apply_profile_change(const std::shared_ptr<BrowserShared>& shared,
                                  std::string profile, const SignInWork& work) {
    BrowserModel& model = *shared->model;
    {
        auto broker = lock_broker_state(model);
        const std::uint64_t now = model.clock.now();
        // Looked up before the count, so an unknown id is reported as missing even when a single
        // profile is left.
        if (std::ranges::find(broker->profiles, profile, &BrowserProfile::id) ==
            broker->profiles.end()) {
            return fail(std::string(kProfileMissing));
        }
        if (broker->profiles.size() == 1) return fail(std::string(kKeepOneProfile));
        if (const auto ended = end_profile_leases(*broker, profile, now); !ended) {
            return fail(ended.error().message);
        }
        // The ids are collected first and closed in a second loop, so close_tab does not run while
        // the cursor is still walking `tab_order`.
        std::vector<std::string> tabs;
        auto cursor = broker->tab_order.cbegin();
        while (auto tab = next_tab_in_profile(cursor, broker->tab_order.cend(), broker->tabs,
                                              profile)) {
            tabs.push_back(std::move(*tab));
        }
        for (const std::string& tab : tabs) {
            if (const auto closed = close_tab(*broker, tab, now); !closed) {
                return fail(closed.error().message);
            }
        }
        std::erase_if(broker->profiles,
                      [&](const BrowserProfile& entry) { return entry.id == profile; });
        broker->removed_profiles.push_back(profile);
    }
    // Saved before the worker starts, so the deletion does not depend on the worker.
    save_browser_settings(model);

    // The job gets a copy of the id, because the failure branch below still needs it, and its own
    // pointer to the model, which keeps the model alive for the thread.
    ClearProfileSignInsJob job{profile, shared->model, work.helper};
    if (!work.start_thread([job = std::move(job)]() mutable {
            run_clear_profile_signins_thread(std::move(job));
        })) {
        // The deletion stands; its pairing and record must not outlive it.
        forget_profile_sign_ins(model, profile);
        return fail(std::string(kSwitchNoThread));
    }
    return Json();
}

}  // namespace corvane::browser
