#pragma once
// The workers behind the sign-in list controls: the listing of a profile's
// imported sites, the confirmation that loads the chosen sites' sign-ins,
// and the main-thread step that receives the kept sign-ins. Each publishes
// its outcome into the `cookie_load` slot of BrowserShared.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/model/helper_operations.h"
#include "browser/model/shared.h"
#include "browser/site_keys.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"

namespace corvane::browser {

inline constexpr std::string_view kConfirmAgain = "Confirm the sites again.";
inline constexpr std::string_view kConfirmationExpired =
    "The confirmation expired. Confirm the sites again.";
inline constexpr std::string_view kSignInsChanged =
    "The imported sign-ins changed. Review them again.";
inline constexpr std::string_view kConfirmSensitiveSites =
    "Confirm each selected sensitive site separately.";

// {"message", "profile", "state":"failed"}.
Json sign_in_load_failed(std::string_view profile, std::string_view message);
// {"profile", "revision", "sites":[{"cookies","host","includesSubdomains","sensitive"}],
// "state":"choosing"}, or the failure with the listing's text.
Json cookie_sites_state(std::string_view profile, const Result<ImportedSiteList>& listing);

struct CookieSitesJob {
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    const LoginImportHelper* helper = nullptr;  // never null
    std::string profile;                        // as the control received it
};

// Lists the profile's imported sites and publishes "choosing" or "failed".
void run_cookie_sites_thread(CookieSitesJob job);

struct CookieConfirmationJob {
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    const LoginImportHelper* helper = nullptr;  // never null
    std::string id;                             // of the pending confirmation
    std::string profile;                        // as the control received it
    TextSet confirmed;                          // the sensitive hosts confirmed one by one
};

// Takes the pending confirmation out by id (it is used at most once), checks
// its expiry on the model clock, lists again, checks the revision and the
// sensitive sites, reads, keeps the chosen sites' sign-ins and hands them to
// the main thread. Every refusal publishes "failed"; success publishes nothing.
void run_cookie_confirmation_thread(CookieConfirmationJob job);

// The main-thread step that receives kept sign-ins. The built-in browser has
// no cookie store on this platform: it releases them (values wiped) and
// publishes nothing.
void deliver_imported_cookies(const fw::App& app, std::string profile,
                              std::vector<ImportedCookie> cookies, std::uint64_t dropped);

// Posts deliver_imported_cookies with the kept sign-ins. A refused post (the
// loop has ended) releases them unrun, values wiped, and reports nothing.
void hand_off_imported_cookies(const fw::App& app, std::string profile, KeptCookies kept);

// Reads the imported sign-ins of `source` (the profile the choice was
// recorded for), keeps those of `hosts` and hands them to the main thread
// for `profile`; a failed reading is published as "failed" for `profile`
// with its text unchanged.
void read_keep_and_hand_off(const fw::App& app, BrowserShared& shared,
                            const LoginImportHelper& helper, std::string_view source,
                            std::string profile, std::uint64_t revision, const TextSet& hosts);

}  // namespace corvane::browser
