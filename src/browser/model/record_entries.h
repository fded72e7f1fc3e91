#pragma once
// The tab and sign-in entries of the browser's state record, one step at a
// time. The caller holds the broker lock through each walk.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/broker/broker.h"
#include "browser/settings.h"
#include "common/json.h"

namespace corvane::browser {

struct TabCursor {
    std::vector<std::string>::const_iterator at;
    std::vector<std::string>::const_iterator end;
};

// The next tab of the tab order that has a record: {blocked, canGoBack,
// canGoForward, granted, id, loading, owner, profile, state, title, url};
// none at the end.
std::optional<Json> build_tab_state_json(TabCursor& cursor, const Broker& broker,
                                         const std::vector<BrowserProfile>& profiles);

struct SignInCursor {
    std::vector<BrowserProfile>::const_iterator at;
    std::vector<BrowserProfile>::const_iterator end;
};

// The next profile of the list that has a record: {at, browser, browserId,
// cookies, profile, profileLabel, sites, sourceProfile, sourceProfileKey};
// none at the end.
std::optional<Json> next_sign_in_json(SignInCursor& cursor,
                                      const std::map<std::string, SignInRecord>& records);

}  // namespace corvane::browser
