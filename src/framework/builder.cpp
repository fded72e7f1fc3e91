/*
 * Collects the parts of an application and assembles them into a core. The setters only store what
 * they are given and return the builder for chaining; build copies those parts into a new core,
 * attaches the backend and then starts the plug-ins. The first step that fails ends the build with
 * its error.
 */
#include "framework/builder.h"

#include "framework/core.h"
#include "platform/command_line.h"

namespace corvane::fw {

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    page_load_ = std::move(hook);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::command_line(std::vector<std::string> args) {
    command_line_ = std::move(args);
    return *this;
}

bool Builder::manage_erased(std::type_index type, std::shared_ptr<void> record) {
    for (const auto& [held, value] : state_) {
        // The first record of a type wins; a later one leaves the list as it was.
        if (held == type) return false;
    }
    state_.emplace_back(type, std::move(record));
    return true;
}

Result<App> Builder::build(ApplicationContext context, std::shared_ptr<Backend> backend) {
    if (!backend) return fail("no backend to run the application on");
    auto core = std::make_shared<detail::AppCore>();
    core->context = std::make_shared<const ApplicationContext>(std::move(context));
    core->backend = std::move(backend);
    core->plugins = plugins_;
    core->command_handler = handler_;
    core->page_load_hook = page_load_;
    core->setup = setup_;
    // A list that was given counts even when it is empty; only an unset one falls back to the
    // system's.
    core->command_line = command_line_ ? *command_line_ : platform::process_arguments();
    for (const auto& [type, record] : state_) core->state.emplace(type, record);

    // Attached before the plug-ins start, so that a plug-in's start already finds a backend that
    // knows the core and its context.
    if (auto attached = core->backend->attach(core, core->context); !attached) {
        return fail("the window backend could not start: " + attached.error());
    }
    App app(core);
    for (const auto& plugin : core->plugins) {
        if (auto started = plugin->start(app); !started) {
            return fail("plug-in " + std::string(plugin->name()) +
                        " failed to start: " + started.error());
        }
    }
    return app;
}

}  // namespace corvane::fw
