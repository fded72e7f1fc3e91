/*
 * Wires up the desktop application and hands it to its event loop. run_windowed_app gets the
 * application from build_windowed_app, which fills a builder with plug-ins, managed records and
 * hooks, then creates the configuration on a separate thread and builds from both. The
 * notification service in the setup services is shared out first, since the services themselves
 * end up inside the setup hook. A failed configuration or build comes back as an error text, which
 * run_windowed_app prints.
 */
#include "shell/windowed_start.h"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "config/application.h"
#include "framework/assets.h"
#include "framework/builder.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/updater.h"
#include "app/state.h"
#include "shell/commands.h"
#include "shell/deep_links.h"
#include "shell/notification_mode.h"
#include "app/notification.h"
#include "shell/run_events.h"
#include "shell/setup.h"
#include "app/notification_poster.h"

namespace corvane::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;

// The result travels through the slot, which must point to the waiting caller's optional; the
// thread's own return value carries nothing.
void* run_build_context_thread(void* slot) {
    auto* context = static_cast<std::optional<fw::ApplicationContext>*>(slot);
    *context = config::build_application_context(fw::embedded_assets(),
                                                 fw::embedded_csp_hashes());
    return nullptr;
}

// Builds the configuration on a thread of its own with a large stack, while
// this thread waits.
Result<fw::ApplicationContext> build_context_on_large_stack() {
    // Lives on this stack while the other thread writes to it, so no path may leave this function
    // between a successful pthread_create and the join.
    std::optional<fw::ApplicationContext> context;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread{};
    // The short circuit matters: if the stack size is refused, no thread is created, so there is
    // nothing to join.
    const bool started = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, run_build_context_thread,
                                        &context) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return fail("unable to create thread with 8MiB stack");
    // The join also makes the other thread's write to the optional visible here, so the optional
    // is read only after it.
    pthread_join(thread, nullptr);
    if (!context) return fail("the generated application context failed during creation");
    return std::move(*context);
}

// A page's own notification: its title and body, cleaned and cut as a
// notification request's, handed to the poster, which never waits on the
// notification server here; one beyond those already waiting is dropped.
void post_page_notification(app::NotificationPoster& notifications, const Json& options) {
    Json fields = Json::object();
    for (const char* member : {"title", "body"}) {
        if (auto text = json::string_member(options, member)) fields[member] = std::move(*text);
    }
    const auto request = app::parse_notification_request(fields);
    // A request that does not parse is dropped without a message, and the result of the post is
    // ignored too.
    if (!request) return;
    (void)notifications.post(*request, app::ToastSource::Page);
}

}  // namespace

Result<fw::App> build_windowed_app(std::vector<std::string> command_line,
                                   std::shared_ptr<fw::Backend> backend, SetupServices services) {
    // Stays empty when there is no notification service, and is given to the plug-in in that
    // state.
    fw::PageNotificationPoster page_notifications;
    if (services.notifications) {
        page_notifications = [notifications = services.notifications](const Json& options) {
            post_page_notification(*notifications, options);
        };
    }
    fw::Builder builder;
    builder.command_line(std::move(command_line));
    fw::SingleInstanceOptions single_instance;
    single_instance.asked = notify_hand_over_handler(services.notifications);
    builder.plugin(std::make_shared<fw::SingleInstancePlugin>(handle_second_instance,
                                                              std::move(single_instance)))
        .plugin(std::make_shared<fw::DeepLinkPlugin>())
        .plugin(std::make_shared<fw::NotificationPlugin>(std::move(page_notifications)))
        .plugin(std::make_shared<fw::UpdaterPlugin>(config::update_verification_key()));
    builder.invoke_handler(dispatch_ipc_command);

    builder.manage(std::make_shared<app::UpdateState>(app::make_desktop_token()));
    builder.manage(std::make_shared<app::QuitState>());
    builder.manage(std::make_shared<app::ServerProcess>());
    builder.manage(std::make_shared<app::ViewerState>());

    builder.on_page_load(handle_page_load);
    // Takes the services by move, so everything above that reads services.notifications has to
    // stay ahead of this line.
    builder.setup([services = std::move(services)](fw::App& app) {
        return setup_app(app, services);
    });

    auto context = build_context_on_large_stack();
    if (!context) return fail(context.error());

    auto app = builder.build(std::move(*context), std::move(backend));
    if (!app) return fail("failed to build the Corvane desktop app: " + app.error());
    return app;
}

int run_windowed_app(std::vector<std::string> command_line, std::shared_ptr<fw::Backend> backend) {
    auto app = build_windowed_app(std::move(command_line), std::move(backend));
    if (!app) {
        std::fprintf(stderr, "[corvane-desktop] %s\n", app.error().c_str());
        return kStartFailure;
    }
    return app->run(handle_run_event);
}

}  // namespace corvane::shell
