/*
 * Reads site lists out of request arguments under two policies. The set readers are lenient and
 * drop whatever does not fit, while parse_import_selection is strict and turns one bad element
 * into a refusal of the whole list.
 */
#include "browser/selection_readers.h"

#include <optional>

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxSelectedSites = 20000;
// Counted in bytes, not characters, so text outside ASCII reaches the limit sooner.
constexpr std::size_t kMaxSiteIdBytes = 253;
constexpr std::string_view kChooseSites = "Choose the sites to import.";

// The next element of a site id walk: a copy of a text of at most 253 bytes,
// or none, which ends the walk as a failure.
std::optional<std::string> next_site_id(Json::array_t::const_iterator& it) {
    // Advances before the checks and has no end to compare with, so the caller must make sure an
    // element is left.
    const Json& element = *it++;
    if (!element.is_string()) return std::nullopt;
    const auto& site = element.get_ref<const std::string&>();
    if (site.size() > kMaxSiteIdBytes) return std::nullopt;
    return site;
}

}  // namespace

std::set<std::string> collect_json_strings(const Json::array_t& elements) {
    std::set<std::string> texts;
    for (const Json& element : elements) {
        // The set removes repeats: ["b", 3, "a", "b"] gives a, b.
        if (element.is_string()) texts.insert(element.get_ref<const std::string&>());
    }
    return texts;
}

std::set<std::string> get_string_set_arg(const Json& args, std::string_view name) {
    if (!args.is_object()) return {};
    const auto it = args.find(name);
    if (it == args.end() || !it->is_array()) return {};
    return collect_json_strings(it->get_ref<const Json::array_t&>());
}

Result<std::vector<std::string>> parse_import_selection(const Json& args, std::string_view name) {
    if (!args.is_object()) return fail(std::string(kChooseSites));
    const auto selection = args.find("selection");
    if (selection == args.end() || !selection->is_object()) return fail(std::string(kChooseSites));
    const auto member = selection->find(name);
    if (member == selection->end() || !member->is_array()) return fail(std::string(kChooseSites));

    const auto& elements = member->get_ref<const Json::array_t&>();
    // Checked before the reserve, so the request cannot cause a larger allocation. An empty array
    // passes and gives an empty list.
    if (elements.size() > kMaxSelectedSites) return fail("Choose fewer sites.");
    std::vector<std::string> sites;
    sites.reserve(elements.size());
    // The loop has no increment because next_site_id moves the iterator.
    for (auto it = elements.begin(); it != elements.end();) {
        auto site = next_site_id(it);
        if (!site) return fail(std::string(kChooseSites));
        sites.push_back(std::move(*site));
    }
    return sites;
}

}  // namespace corvane::browser
