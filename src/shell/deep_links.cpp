#include "shell/deep_links.h"

#include "viewer/status.h"

namespace corvane::shell {

void handle_second_instance(fw::App& app, const std::vector<std::string>&,
                            const std::filesystem::path&) {
    viewer::focus_main_window(app);
}

void handle_deep_link_event(const fw::App& app, const fw::Event& event) {
    const auto links = json::parse(event.payload);
    if (!links || !links->is_array()) return;
    std::vector<std::string> texts;
    for (const auto& link : *links) {
        if (link.is_string()) texts.push_back(link.get<std::string>());
    }
    open_deep_link_urls(app, texts);
}

void open_deep_link_urls(const fw::App&, const std::vector<std::string>&) {
    // Replaced by the linked-session opener.
}

}  // namespace corvane::shell
