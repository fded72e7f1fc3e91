#pragma once
// Deep links (corvane://open?place=... or ?session=...) and second instances.
#include <filesystem>
#include <string>
#include <vector>

#include "framework/app.h"

namespace corvane::shell {

// A second start of the program handed its arguments over.
void handle_second_instance(fw::App& app, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd);

// The deep-link plug-in's event "deep-link://new-url".
void handle_deep_link_event(const fw::App& app, const fw::Event& event);

// Acts on received links. (The linked-session opener comes with the deep-link
// commands; until then links are only received.)
void open_deep_link_urls(const fw::App& app, const std::vector<std::string>& links);

}  // namespace corvane::shell
