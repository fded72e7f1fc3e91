#include "browser/import/dialog_args.h"

namespace corvane::browser {

namespace {

constexpr std::string_view kChooseSites = "Choose the sites to import.";

}  // namespace

Result<std::string> get_import_dialog_string_arg(const Json& args, std::string_view name) {
    if (const auto text = json::string_member(args, name);
        text && !text->empty() && text->size() <= kMaxDialogTextBytes) {
        return *text;
    }
    return fail("The import dialog sent no " + std::string(name) + ".");
}

std::optional<std::string> next_site_id(SiteIdWalk& walk) {
    if (walk.position >= walk.array.size()) return std::nullopt;
    const Json& element = walk.array[walk.position++];
    if (element.is_string()) {
        const auto& id = element.get_ref<const std::string&>();
        if (id.size() <= kMaxSiteIdBytes) return id;
    }
    walk.error = std::string(kChooseSites);
    return std::nullopt;
}

Result<std::vector<std::string>> parse_import_selection(const Json& args, std::string_view member) {
    const auto selection = args.is_object() ? args.find("selection") : args.end();
    if (selection == args.end() || !selection->is_object()) return fail(std::string(kChooseSites));
    const auto list = selection->find(member);
    if (list == selection->end() || !list->is_array()) return fail(std::string(kChooseSites));
    if (list->size() > kMaxSiteIds) return fail("Choose fewer sites.");

    std::vector<std::string> ids;
    ids.reserve(list->size());
    SiteIdWalk walk{.array = *list, .position = 0, .error = std::nullopt};
    while (auto id = next_site_id(walk)) ids.push_back(std::move(*id));
    if (walk.error) return fail(std::move(*walk.error));
    return ids;
}

Result<Json> parse_import_site_selection(const Json& args) {
    auto sites = parse_import_selection(args, "siteIds");
    if (!sites) return fail(std::move(sites.error()));
    auto sensitive = parse_import_selection(args, "sensitiveSiteIds");
    if (!sensitive) return fail(std::move(sensitive.error()));
    if (sites->empty()) return fail("Choose at least one site.");
    return Json{{"confirmed", true},
                {"sensitiveSiteIds", std::move(*sensitive)},
                {"siteIds", std::move(*sites)}};
}

}  // namespace corvane::browser
