#pragma once
// The framework's asset scheme on a web context: "corvane-asset://localhost/<path>"
// answers with the embedded asset at that path.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/assets.h"

namespace corvane::fw::gtk {

struct AssetResponse {
    std::string body;
    std::string mime_type;
};

// The asset that `uri` names; none for another host, a missing asset or one
// that cannot be decoded. The query and fragment are not part of the name.
std::optional<AssetResponse> find_asset(const AssetTable& table, std::string_view uri);

// Registers the scheme on `context` and marks it secure and open to CORS.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets);

}  // namespace corvane::fw::gtk
