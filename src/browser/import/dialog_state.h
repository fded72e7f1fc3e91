#pragma once
// The import dialog state: the `import_dialog` slot of BrowserShared, which
// the state record carries as `importDialog`, and the three ways the import
// steps publish into it.
#include <string_view>

#include "browser/import/helper_wire.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "framework/app.h"

namespace corvane::browser {

inline constexpr std::string_view kImportFinishedCode = "BROWSER_IMPORT_FINISHED";
inline constexpr std::string_view kImportClosed = "The import closed. Start it again.";
inline constexpr std::string_view kImportNotHere =
    "Imported sign-ins are available in Corvane for macOS.";
inline constexpr std::string_view kNoHelperInstalled =
    "This copy of Corvane has no login import helper. Reinstall the complete app.";

// True for the seven codes that send the dialog back to the choice of sites.
bool is_recoverable_import_code(std::string_view code);

// Stores `value` in the slot and schedules a push. An object without
// `targets` first gets `targets` (every profile's id and label, in profile
// order) and, when it has no `target`, `target` (the current profile's id, or
// null). Takes no lock of the import session.
void publish_import_state(const fw::App& app, BrowserShared& shared, Json value);

// {"code", "message", "state": "failed"}, published.
void publish_import_failure(const fw::App& app, BrowserShared& shared, const ImportError& error);

// A recoverable error while `dialog` (the slot as the failing step found it)
// holds a text `importId`: `dialog` back at "sites" with `error` and without
// `review`. Any other error: publish_import_failure.
void publish_import_error(const fw::App& app, BrowserShared& shared, const Json& dialog,
                          const ImportError& error);

// {"message", "state": "failed"} without a code, published.
void publish_import_message(const fw::App& app, BrowserShared& shared, std::string_view message);

// A copy of the slot's value.
Json copy_import_dialog(BrowserShared& shared);

// A helper result as the pages may see it: an object loses its top-level
// `secrets` member.
Json without_secrets(Json result);

}  // namespace corvane::browser
