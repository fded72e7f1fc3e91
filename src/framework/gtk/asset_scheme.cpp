/*
 * Serves pages their assets from a shared table through a custom WebKit URI scheme. Registration
 * leaves WebKit holding its own shared pointer to the table, and each request goes through the
 * lookup, which yields a body with its MIME type or nothing. A hit becomes a 200 response, and a
 * miss finishes the request with a not-found error.
 */
#include "framework/gtk/asset_scheme.h"

#include <string>

#include "url/url.h"

namespace corvane::fw::gtk {

namespace {

// Frees only the heap-held pointer made at registration; the table itself lives on while others
// share it.
void destroy_table(void* data) { delete static_cast<std::shared_ptr<const AssetTable>*>(data); }

void serve(WebKitURISchemeRequest* request, void* data) {
    const auto& table = **static_cast<std::shared_ptr<const AssetTable>*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto asset = find_asset(table, uri ? uri : "");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s",
                                    webkit_uri_scheme_request_get_path(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Read before the move below, which leaves the old body's size unspecified.
    const auto size = static_cast<gint64>(asset->body.size());
    // The bytes point into this heap string without copying it, so it must outlive this call; the
    // free function deletes it when the last reference to the bytes goes.
    auto* text = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](void* owned) { delete static_cast<std::string*>(owned); },
        text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::optional<AssetResponse> find_asset(const AssetTable& table, std::string_view uri) {
    const auto address = url::parse(uri);
    if (!address || address->scheme != kAssetScheme || url::hostname(*address) != kAssetHost) {
        return std::nullopt;
    }
    // Decoded once before the lookup, so a path ending in "a%20b.js" finds the entry ending in "a
    // b.js".
    const std::string path = url::percent_decode(url::pathname(*address));
    const auto entry = table.find(path);
    if (entry == table.end()) return std::nullopt;
    auto body = load_asset(table, path);
    if (!body) return std::nullopt;
    return AssetResponse{std::move(*body), std::string(entry->second.mime_type)};
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets) {
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           new std::shared_ptr<const AssetTable>(std::move(assets)),
                                           destroy_table);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::fw::gtk
