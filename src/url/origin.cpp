/*
 * Derives the origin of a parsed URL, compares origins and writes them as text. Tuple origins copy
 * scheme, host and port from the Url, and blob URLs are parsed once more for their inner URL.
 * Opaque origins are told apart only by an id drawn from one process-wide counter.
 */
#include "url/origin.h"

#include <atomic>

namespace corvane::url {

namespace {

Origin new_opaque_origin() {
    static std::atomic<std::uint64_t> next_id{1};
    Origin o;
    o.opaque = true;
    // Ids start at 1, so none equals the default 0. Relaxed order is enough because only
    // uniqueness matters.
    o.opaque_id = next_id.fetch_add(1, std::memory_order_relaxed);
    return o;
}

bool has_tuple_origin(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

}  // namespace

Origin origin(const Url& u) {
    if (u.scheme == "blob") {
        // A blob: URL made by a page carries that page's URL as its path.
        auto inner = parse(pathname(u));
        // The inner URL must be http or https, so the recursion ends after one level and a blob
        // inside a blob is opaque.
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return origin(*inner);
        }
        return new_opaque_origin();
    }
    if (has_tuple_origin(u.scheme)) {
        Origin o;
        o.opaque = false;
        o.scheme = u.scheme;
        o.host = u.host.value_or(std::string());
        o.port = u.port;
        return o;
    }
    // file: origins are left to the implementation; they are opaque here.
    return new_opaque_origin();
}

bool same_origin(const Origin& a, const Origin& b) {
    if (a.opaque || b.opaque) return a.opaque && b.opaque && a.opaque_id == b.opaque_id;
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool same_origin(const Url& a, const Url& b) { return same_origin(origin(a), origin(b)); }

std::string serialize(const Origin& o) {
    if (o.opaque) return "null";
    std::string out = o.scheme + "://" + o.host;
    if (o.port) {
        out.push_back(':');
        out += std::to_string(*o.port);
    }
    return out;
}

}  // namespace corvane::url
