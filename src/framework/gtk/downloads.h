#pragma once
// Downloads of a web context: each one is put to the download hook of the
// web view that started it before it may write a file, and reported when it
// ends.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/backend.h"

namespace corvane::fw::gtk {

// The label of the web view that shows `view`; none for a view of no window.
using WebViewLabeller = std::function<std::optional<std::string>(WebKitWebView* view)>;

// A free path in `folder` for a file the server names `suggested`: only its
// last path part is used, and " (2)", " (3)"... go before the extension
// when the name is taken.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested);

// Watches the context's downloads until the returned handler id is
// disconnected from the context.
unsigned long watch_downloads(WebKitWebContext* context, std::weak_ptr<BackendEvents> events,
                              WebViewLabeller labeller);

}  // namespace corvane::fw::gtk
