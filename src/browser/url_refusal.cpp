#include "browser/url_refusal.h"

#include "url/origin.h"

namespace corvane::browser {

std::string describe_url_refusal(const UrlRefusal& refusal) {
    switch (refusal.kind) {
        case UrlRefusal::Kind::OwnViewer:
            return "The built-in browser never opens Corvane's own viewer.";
        case UrlRefusal::Kind::Scheme:
            return "The built-in browser does not open " + refusal.scheme + ": addresses.";
        case UrlRefusal::Kind::Credentials:
            return "The built-in browser does not open addresses that contain a user name or "
                   "password.";
        case UrlRefusal::Kind::NotWebAddress:
            break;
    }
    return "That is not a web address the built-in browser can open.";
}

bool is_browser_page_address(const url::Url& viewer, const url::Url& target) {
    const url::Origin target_origin = url::origin(target);
    const url::Origin viewer_origin = url::origin(viewer);
    if (target_origin.opaque || viewer_origin.opaque) return false;
    if (!url::same_origin(target_origin, viewer_origin)) return false;
    const std::string path = url::pathname(target);
    return path == "/" || path == "/browser";
}

}  // namespace corvane::browser
