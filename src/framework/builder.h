#pragma once
// Assembles an application: plug-ins, the command handler, managed state,
// the page-load hook and the setup step; then builds it from a context and a
// backend.
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/config.h"
#include "framework/invoke.h"
#include "framework/plugin.h"
#include "framework/window.h"

namespace corvane::fw {

// Called for every page-load event of every web view, on the main thread.
using PageLoadHook = std::function<void(WebView&, const PageLoadPayload&)>;
// Runs once on the main thread when the loop is ready; an error stops the program.
using SetupHook = std::function<Status(App&)>;

class Builder {
public:
    // Plug-ins start in the order they are registered.
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandHandler handler);
    Builder& on_page_load(PageLoadHook hook);
    Builder& setup(SetupHook hook);
    // The process's arguments, program path first; read from the system when not given.
    Builder& command_line(std::vector<std::string> args);

    // False, and the record is not kept, when a record of type T is managed already.
    template <class T>
    bool manage(std::shared_ptr<T> record) {
        return manage_erased(typeid(T), std::shared_ptr<void>(std::move(record)));
    }

    // Makes the application and starts the plug-ins; an error names the step
    // that failed.
    Result<App> build(ApplicationContext context, std::shared_ptr<Backend> backend);

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> record);

    std::vector<std::shared_ptr<Plugin>> plugins_;
    CommandHandler handler_;
    PageLoadHook page_load_;
    SetupHook setup_;
    std::optional<std::vector<std::string>> command_line_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state_;
};

}  // namespace corvane::fw
