/*
 * Settles where an import goes in two steps: first the browser profile, then the helper's store
 * profile for it. A stored pairing is reused only if the helper still lists it; otherwise a new
 * store profile takes its place in the map.
 */
#include "browser/import/destination.h"

#include <set>
#include <utility>

#include "browser/model/state_entries.h"

namespace corvane::browser {

std::optional<ImportTarget> resolve_import_target(BrowserShared& shared,
                                                  const std::optional<std::string>& requested) {
    // An id that matches no profile is not an error, so the returned id can differ from the
    // requested one.
    if (requested) {
        auto broker = lock_broker_state(*shared.model);
        for (const BrowserProfile& profile : broker->profiles) {
            if (profile.id == *requested) return ImportTarget{profile.id, profile.label};
        }
    }
    // The lock above ended with its block, which matters because this call takes the broker lock
    // itself.
    auto current = get_current_profile(*shared.model);
    if (!current) return std::nullopt;
    return ImportTarget{std::move(current->first), std::move(current->second)};
}

std::expected<std::string, ImportError> ensure_store_profile(HelperProcess& helper,
                                                             BrowserShared& shared,
                                                             const std::string& id,
                                                             const std::string& label) {
    auto listed = send_helper_request(helper, "profiles", Json::object());
    if (!listed) return std::unexpected(std::move(listed.error()));

    std::set<std::string> known;
    // A reply of another shape leaves `known` empty, which leads to a new store profile instead of
    // an error.
    if (const auto list = listed->find("profiles");
        listed->is_object() && list != listed->end() && list->is_array()) {
        for (const Json& element : *list) {
            if (auto store_id = json::string_member(element, "id")) known.insert(std::move(*store_id));
        }
    }
    BrowserModel& model = *shared.model;
    // Both conditions are needed: a pairing with "s1" is not reused when the helper lists only
    // "s2".
    if (const auto stored = get_settings_map_value(model, id); stored && known.contains(*stored)) {
        return *stored;
    }

    const auto made = send_helper_request(helper, "create_profile", Json{{"label", label}});
    if (!made) return std::unexpected(made.error());
    auto store_id = json::string_member(*made, "id");
    if (!store_id) {
        return std::unexpected(ImportError{std::string(kHelperFailedCode), std::string(kProfileNotMade)});
    }
    {
        // The map changes only after the helper has given an id, so a failed request leaves the
        // earlier pairing in place.
        auto store = model.profile_store.lock();
        (*store)[id] = *store_id;
    }
    save_browser_settings(model);
    return std::move(*store_id);
}

}  // namespace corvane::browser
