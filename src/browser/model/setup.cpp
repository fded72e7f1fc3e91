/*
 * Turns the process environment and the stored settings into one BrowserShared. The broker is
 * filled while it is still a local value, then moved into the model, and only after that are the
 * settings saved, because the save reads profiles and origins back from the broker. The helper
 * lookup comes last since its callback needs the finished model. setup_built_in_browser runs this
 * build first and registers the listener only if the application accepts the result.
 */
#include "browser/model/setup.h"

#include "browser/broker/limits.h"
#include "browser/broker/targets.h"
#include "browser/model/agent_control.h"
#include "common/text.h"
#include "common/tokens.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "viewer/runtime_command.h"

namespace corvane::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultProfileLabel = "Default";

// Treats an empty string like an unset variable.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string as_text(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // The loop has no step of its own: decode_next moves pos past what it has read.
    for (std::size_t pos = 0; pos < bytes.size();) text::append_utf8(out, text::decode_next(bytes, pos));
    return out;
}

// Gives paths only when the home folder, both application folders, the runtime command and the
// script are all found. One missing piece means no helper at all, never a partly filled record.
std::optional<HelperPaths> find_helper(const BrowserStartInputs& inputs, const fs::path& browser_folder) {
    const auto home = platform::home_folder(inputs.environment);
    if (!home || !inputs.resource_folder || !inputs.executable_folder) return std::nullopt;
    const auto command = viewer::resolve_viewer_runtime_command(
        *inputs.resource_folder, *inputs.executable_folder, inputs.environment.get("CORVANE_BIN"));
    if (!command || command->args.empty()) return std::nullopt;
    // Goes up two levels from the command's first argument: /r/app/dist/main.js leads to
    // /r/app/desktop/browser/helper.js.
    const fs::path script =
        command->args.front().parent_path().parent_path() / "desktop" / "browser" / "helper.js";
    if (!platform::is_regular_file(script)) return std::nullopt;
    const fs::path data = fs::path(*home) / browser_folder;
    return HelperPaths{command->program, script,
                       fs::path(*home) / "Library" / "Application Support",
                       data / "profiles", data / "imports"};
}

std::unique_ptr<LoginImportHelper> make_helper(const HelperPaths& paths,
                                               const std::shared_ptr<BrowserModel>& model) {
    auto helper = std::make_unique<LoginImportHelper>();
    helper->paths = paths;
    // The callback shares ownership of the model. Once the helper is stored in its cell, which is
    // never emptied, the model therefore lives until the process ends.
    helper->store_lookup = [model](std::string_view profile) {
        return get_settings_map_value(*model, profile);
    };
    return helper;
}

}  // namespace

std::optional<fs::path> viewer_config_path(const std::optional<std::string>& given_home,
                                           const std::optional<std::string>& corvane_home) {
    // A HOME that is no absolute path counts as none.
    const std::optional<std::string> home = platform::absolute_path_value(given_home);
    std::optional<fs::path> folder;
    // A CORVANE_HOME that is set but unusable does not fall back to HOME/.corvane. With
    // HOME=/Users/a, "~/work" gives /Users/a/work/config.json, while "work" and "~b/work" are
    // relative paths and give none.
    if (const auto value = non_empty(corvane_home)) {
        const std::string given = as_text(*value);
        if (given == "~") {
            if (home) folder = fs::path(*home);
        } else if (given.starts_with("~/")) {
            if (home) folder = fs::path(*home) / given.substr(2);
        } else if (fs::path(given).is_absolute()) {
            folder = fs::path(given);
        }
    } else if (home) {
        folder = fs::path(*home) / ".corvane";
    }
    if (!folder) return std::nullopt;
    return *folder / "config.json";
}

std::shared_ptr<BrowserShared> build_browser_shared(const BrowserStartInputs& inputs) {
    const BrokerLimits& limits = broker_limits();
    const fs::path browser_folder(limits.macosDirectory);
    const auto home = platform::home_folder(inputs.environment);
    std::optional<fs::path> settings_path;
    if (home) settings_path = fs::path(*home) / browser_folder / "settings.json";

    Broker broker(limits.limits, inputs.viewer_port);
    // Copies that saves cut short by the end of their process left behind.
    if (settings_path) (void)platform::remove_leftover_temporaries(*settings_path);
    // The path may be none when there is no home folder; the start-up then goes on, and the later
    // saves do nothing.
    LoadedSettings loaded = load_browser_settings(settings_path);
    // A file that cannot be moved aside must not be replaced by the defaults.
    if ((loaded.unusable || loaded.reset) && settings_path &&
        !set_aside_unusable_settings(*settings_path)) {
        // Blocks the save further down as well as every later one for this model.
        loaded.save_blocked = true;
    }
    // At least one profile must exist, since ensure_browser_tab opens its tab in the first one.
    // Unless saving is blocked, the new id is written below and the next start finds it again.
    if (loaded.settings.profiles.empty()) {
        loaded.settings.profiles.push_back({tokens::uuid_v4(), std::string(kDefaultProfileLabel)});
    }
    // The broker is not shared yet, so no lock is needed. Results are ignored here and for the
    // origins: whatever the broker does not take in is missing from the file after the save below.
    for (const StoredProfile& profile : loaded.settings.profiles) {
        (void)add_browser_profile(broker, profile.id, profile.label);
    }
    for (const std::string& origin : loaded.settings.approved_origins) {
        (void)approve_origin(broker, origin);
    }

    auto model = std::make_shared<BrowserModel>(settings_path, std::move(broker), loaded.settings,
                                                loaded.save_blocked);
    save_browser_settings(*model);

    // The source has to be set before the refresh, because the model's source pointer is null
    // until then.
    model->set_agent_control_source(
        viewer_config_path(home, inputs.environment.get("CORVANE_HOME")));
    (void)refresh_agent_control(*model);

    std::optional<HelperPaths> helper_paths = find_helper(inputs, browser_folder);
    // If the cell already holds a helper, the new one is dropped and the earlier one, with its own
    // model, stays in use.
    if (helper_paths) (void)store_login_import_helper(make_helper(*helper_paths, model));

    return std::make_shared<BrowserShared>(std::move(helper_paths), std::move(model));
}

void setup_built_in_browser(const fw::App& app, std::uint16_t viewer_port, BrowserStatePush push) {
    BrowserStartInputs inputs;
    inputs.environment = platform::Environment::current();
    inputs.viewer_port = viewer_port;
    // Without a resource folder both paths stay empty, find_helper gives none, and the browser
    // starts without the login import helper.
    if (auto folder = app.resource_dir()) {
        inputs.resource_folder = *folder;
        inputs.executable_folder = *folder;
    }
    std::shared_ptr<BrowserShared> shared = build_browser_shared(inputs);
    // Taken out first, because the next line moves shared away.
    std::shared_ptr<BrowserModel> model = shared->model;
    if (!app.manage(std::move(shared))) return;
    // The application's state owns the model and the model owns this listener, so a strong
    // reference here would keep the application alive through its own state.
    model->listeners.lock()->push_back([weak = app.weak(), push = std::move(push)] {
        if (!push) return;
        if (const auto live = weak.lock()) push(*live);
    });
}

}  // namespace corvane::browser
