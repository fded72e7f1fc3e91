/*
 * Turns manifests and capabilities into lists of grants keyed by command, and checks single calls
 * against those lists. Resolution expands each permission reference into commands and attaches the
 * capability's contexts and labels to each resulting key. A check looks at the denied list first
 * and then needs one allowed grant that fits both the page's origin and the caller's labels.
 * Whatever is unknown or cannot be parsed adds or matches nothing.
 */
#include "framework/acl.h"

#include <cstddef>
#include <set>
#include <string_view>
#include <utility>

namespace corvane::fw {
namespace {

// Must equal kAppManifestName in the configuration, under which that manifest is stored. If the
// two differed, references without a prefix would find no manifest.
constexpr std::string_view kAppManifest = "__app-acl__";
constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";
// Permission sets may name other sets; this bounds a cycle written by mistake.
constexpr int kMaxSetDepth = 16;

struct Commands {
    std::set<std::string> allow;
    std::set<std::string> deny;
};

const Permission* find_permission(const Manifest& manifest, std::string_view id) {
    for (const auto& p : manifest.permissions) {
        if (p.identifier == id) {
            return &p;
        }
    }
    return nullptr;
}

const PermissionSet* find_set(const Manifest& manifest, std::string_view id) {
    for (const auto& s : manifest.sets) {
        if (s.identifier == id) {
            return &s;
        }
    }
    return nullptr;
}

// Adds the commands that the permission or set `id` of `manifest` allows and
// denies. "default" stands for the manifest's default set when it names one,
// else for a permission or set that is itself called "default".
void collect(const Manifest& manifest, std::string_view id, int depth, Commands& out) {
    // The first call has depth 0, so levels 0 to 16 are expanded and anything deeper is dropped
    // silently. A cycle therefore ends with the commands gathered so far.
    if (depth > kMaxSetDepth) {
        return;
    }
    // The last condition keeps a default set that is literally named "default" from redirecting to
    // itself. Such a set is found by the ordinary lookup below.
    if (id == kDefaultSet && manifest.default_set && *manifest.default_set != kDefaultSet) {
        collect(manifest, *manifest.default_set, depth + 1, out);
        return;
    }
    // A permission takes precedence over a set with the same identifier, which is then not
    // expanded.
    if (const Permission* p = find_permission(manifest, id)) {
        out.allow.insert(p->allow.begin(), p->allow.end());
        out.deny.insert(p->deny.begin(), p->deny.end());
        return;
    }
    if (const PermissionSet* s = find_set(manifest, id)) {
        // Members are looked up in this same manifest, so a set cannot pull in permissions from
        // another one.
        for (const auto& member : s->permissions) {
            collect(manifest, member, depth + 1, out);
        }
    }
}

// "plugin:window|close" for "core:window" and "close"; the bare name for the
// application's own manifest.
std::string command_key(std::string_view manifest, std::string_view command) {
    // The keys made here are the ones check_access looks up, so callers have to pass a key in the
    // same form.
    if (manifest == kAppManifest) {
        return std::string(command);
    }
    std::string_view module = manifest;
    if (module.starts_with(kCorePrefix)) {
        module.remove_prefix(kCorePrefix.size());
    }
    std::string key = "plugin:";
    key.append(module).append("|").append(command);
    return key;
}

// Yields one grant per context, each carrying the same labels. A capability that is neither local
// nor has remote patterns yields none, and its keys then gain no grants.
std::vector<Grant> grants_of(const Capability& capability) {
    std::vector<Grant> grants;
    if (capability.local) {
        grants.push_back({ExecutionContext{true, ""}, capability.windows, capability.webviews});
    }
    for (const auto& pattern : capability.remote_urls) {
        grants.push_back(
            {ExecutionContext{false, pattern}, capability.windows, capability.webviews});
    }
    return grants;
}

enum class Side { Allow, Deny };

// Each permission reference of a capability is "name" (the application's own
// manifest), "manifest:name" or "manifest:default"; unknown references add nothing.
AllowList resolve(const std::map<std::string, Manifest, std::less<>>& manifests,
                  const std::vector<Capability>& capabilities, Side side) {
    AllowList list;
    for (const auto& capability : capabilities) {
        // A key reached twice by one capability still yields one grant per context.
        std::set<std::string> keys;
        for (const auto& reference : capability.permissions) {
            const std::string_view ref = reference;
            // Manifest names can hold a colon themselves, so the last one separates.
            // "core:window:allow-close" splits into "core:window" and "allow-close"; splitting at
            // the first colon would look for a manifest called "core".
            const std::size_t colon = ref.rfind(':');
            const std::string_view manifest_name =
                colon == std::string_view::npos ? kAppManifest : ref.substr(0, colon);
            const std::string_view id =
                colon == std::string_view::npos ? ref : ref.substr(colon + 1);
            const auto manifest = manifests.find(manifest_name);
            if (manifest == manifests.end()) {
                continue;
            }
            Commands commands;
            collect(manifest->second, id, 0, commands);
            for (const auto& c : side == Side::Allow ? commands.allow : commands.deny) {
                keys.insert(command_key(manifest_name, c));
            }
        }
        const auto grants = grants_of(capability);
        for (const auto& key : keys) {
            // Grants from several capabilities add up under one key. With the built-in
            // configuration, "browser_chrome" is held by two capabilities of three contexts each
            // and so gets six grants.
            auto& entries = list[key];
            entries.insert(entries.end(), grants.begin(), grants.end());
        }
    }
    return list;
}

// A label pattern: a plain label, where "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label) {
    // The latest "*" and the label position it has consumed up to are remembered, and on a
    // mismatch that star takes one more character. For "a*c" and "abcc" the star first takes "b",
    // then "bc", after which the final "c" matches at the label's end.
    std::size_t p = 0, l = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over may stand for nothing, so "main*" also matches "main". An empty pattern
    // matches only an empty label.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// An empty pattern list matches no label, so leaving a list empty does not mean "any".
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (label_matches(pattern, label)) {
            return true;
        }
    }
    return false;
}

bool context_matches(const ExecutionContext& context, const CallOrigin& origin) {
    // A local grant ignores the address and never covers a remote page. A remote grant needs a
    // known address, so a remote origin without one matches nothing.
    if (context.local) {
        return origin.local;
    }
    return !origin.local && origin.url && url_pattern_matches(context.url_pattern, *origin.url);
}

// One matching list is enough. This lets a capability name only web views or only windows and
// leave the other list empty.
bool binds_caller(const Grant& grant, const Caller& caller) {
    return any_label_matches(grant.webviews, caller.webview_label) ||
           any_label_matches(grant.windows, caller.window_label);
}

// A remote URL pattern after parsing: an ordinary URL, except that the port
// may be "*" (any port), and a bare path ("" or "/") with no query and no
// fragment stands for any path, query and fragment.
struct UrlPattern {
    url::Url url;
    bool any_port = false;
    bool any_rest = false;
};

std::optional<UrlPattern> parse_url_pattern(std::string_view pattern) {
    UrlPattern out;
    std::string text(pattern);
    const std::size_t scheme_end = text.find("://");
    if (scheme_end != std::string::npos) {
        const std::size_t authority = scheme_end + 3;
        std::size_t authority_end = text.find_first_of("/?#", authority);
        if (authority_end == std::string::npos) {
            authority_end = text.size();
        }
        if (authority_end >= authority + 2 && text.compare(authority_end - 2, 2, ":*") == 0) {
            out.any_port = true;
            text.erase(authority_end - 2, 2);
        }
    }
    auto parsed = url::parse(text);
    // A pattern without a host, or with an opaque path, is rejected as a whole and then matches no
    // address.
    if (!parsed || !parsed->host || url::has_opaque_path(*parsed)) {
        return std::nullopt;
    }
    out.url = std::move(*parsed);
    const std::string path = url::pathname(out.url);
    out.any_rest = (path.empty() || path == "/") && !out.url.query && !out.url.fragment;
    return out;
}

}  // namespace

AllowList resolve_capabilities(const std::map<std::string, Manifest, std::less<>>& manifests,
                               const std::vector<Capability>& capabilities) {
    return resolve(manifests, capabilities, Side::Allow);
}

AllowList resolve_denied(const std::map<std::string, Manifest, std::less<>>& manifests,
                         const std::vector<Capability>& capabilities) {
    return resolve(manifests, capabilities, Side::Deny);
}

bool url_pattern_matches(std::string_view pattern, const url::Url& address) {
    const auto parsed = parse_url_pattern(pattern);
    if (!parsed) {
        return false;
    }
    const url::Url& want = parsed->url;
    if (address.scheme != want.scheme || address.host != want.host) {
        return false;
    }
    if (!parsed->any_port && address.port != want.port) {
        return false;
    }
    if (parsed->any_rest) {
        return true;
    }
    // A pattern that names a path, query or fragment must agree in all three parts; the path is
    // not treated as a prefix.
    return address.path == want.path && address.query == want.query &&
           address.fragment == want.fragment;
}

std::optional<std::string> check_access(const CommandAuthority& authority, std::string_view key,
                                        const Caller& caller) {
    std::string refusal = "Command ";
    refusal.append(key).append(" not allowed by ACL");

    // A denial is tested by origin alone, without the caller's labels, so it holds for every
    // window and web view on such a page. Being tested first, it wins over any allowed grant.
    if (const auto denied = authority.denied.find(key); denied != authority.denied.end()) {
        for (const auto& grant : denied->second) {
            if (context_matches(grant.context, caller.origin)) {
                return refusal;
            }
        }
    }
    const auto allowed = authority.allowed.find(key);
    // A command that no capability mentions is refused, so a new command stays unreachable until
    // it is granted.
    if (allowed == authority.allowed.end()) {
        return refusal;
    }
    for (const auto& grant : allowed->second) {
        // Origin and label must fit within the same grant; a match spread over two grants does not
        // count.
        if (context_matches(grant.context, caller.origin) && binds_caller(grant, caller)) {
            return std::nullopt;
        }
    }
    return refusal;
}

}  // namespace corvane::fw
