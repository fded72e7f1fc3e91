#pragma once
// Entries of the browser state record read from the broker: one object per
// tab and one per profile with imported sign-ins, the current profile, and
// the tabs of one profile. The step functions take no lock: their callers
// hold the broker lock for the whole walk.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/model/shared.h"
#include "common/json.h"

namespace corvane::browser {

using TabOrderCursor = std::vector<std::string>::const_iterator;
using ProfileCursor = std::vector<BrowserProfile>::const_iterator;

// The next tab of the tab order that has a record, as its state object;
// none at the end. Advances `cursor`.
std::optional<Json> build_tab_state_json(TabOrderCursor& cursor, TabOrderCursor end,
                                         const Broker& broker,
                                         const std::vector<BrowserProfile>& profiles);

// The next profile that has a sign-in record, as its sign-in object; none at
// the end. Advances `cursor`.
std::optional<Json> next_sign_in_json(ProfileCursor& cursor, ProfileCursor end,
                                      const std::map<std::string, SignInRecord>& sign_ins);

// The profile of the active tab, else the first profile, with its label
// ("Default" when the list has no such id); none without either. Takes the
// broker lock itself.
std::optional<std::pair<std::string, std::string>> get_current_profile(BrowserModel& model);

// The next tab id of the tab order whose tab belongs to `profile`.
std::optional<std::string> next_tab_in_profile(TabOrderCursor& cursor, TabOrderCursor end,
                                               const std::map<std::string, BrowserTab, std::less<>>& tabs,
                                               std::string_view profile);

}  // namespace corvane::browser
