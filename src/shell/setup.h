#pragma once
// The application's setup step: window `main`, deep links, the viewer port,
// the built-in browser and the viewer's start.
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "framework/app.h"
#include "app/notification_poster.h"
#include "shell/link_policy.h"
#include "viewer/supervisor.h"

namespace corvane::shell {

// What setup takes from the system; tests hand in fakes.
struct SetupServices {
    LinkOpener open_link;                        // hands a link to the default browser
    std::function<std::uint16_t()> probe_port;   // chooses the viewer's port
    viewer::ViewerSystem viewer = viewer::real_viewer_system();  // starts and watches the viewer
    // Posts the viewer's and the pages' toasts; a click on one of them opens
    // its launch address as a deep link. None are shown when null.
    std::shared_ptr<app::NotificationPoster> notifications = nullptr;
};
SetupServices default_setup_services();

// Runs once on the main thread when the loop is ready.
Status setup_app(fw::App& app, const SetupServices& services);

}  // namespace corvane::shell
