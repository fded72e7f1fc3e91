#pragma once
// The browser controls that create, rename, delete and clear a profile.
// Each changes the broker under its lock and saves the settings after
// releasing it; the dispatcher notifies and pushes afterwards.
#include <memory>
#include <string>
#include <string_view>

#include "browser/controls/sign_in_controls.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

inline constexpr std::string_view kNameTheProfile = "Name the browser profile.";
inline constexpr std::string_view kKeepOneProfile = "The browser keeps at least one profile.";

// The request's `label` (a missing or non-text member is empty) without
// white space at either end, cut to 80 characters; "Name the browser
// profile." when nothing is left.
Result<std::string> read_profile_label(const Json& request);

// `createProfile`: answers {"profile": the new id}.
Result<Json> create_profile(BrowserModel& model, const Json& request);

// `renameProfile`: the label is checked before the profile.
Result<Json> rename_profile(BrowserModel& model, const Json& request);

// `clearProfile`: ends the leases on the profile's tabs and resets them;
// saves nothing.
Result<Json> clear_profile(BrowserModel& model, const Json& request);

// `deleteProfile`: reads `profile`, then apply_profile_change.
Result<Json> delete_profile(const std::shared_ptr<BrowserShared>& shared, const Json& request,
                            const SignInWork& work = {});

// Ends the profile's leases, closes its tabs, removes it, records the
// removal, saves, then starts the clearing of its sign-ins. When that worker
// cannot start, the pairing and the record are removed here and saved, and
// the answer is kSwitchNoThread.
Result<Json> apply_profile_change(const std::shared_ptr<BrowserShared>& shared,
                                  std::string profile, const SignInWork& work = {});

}  // namespace corvane::browser
