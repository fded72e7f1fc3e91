#pragma once
// The notification plug-in. Its page commands answer as a desktop where
// notifications are allowed; the program posts its own toasts natively.
#include "framework/plugin.h"

namespace corvane::fw {

class NotificationPlugin : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "notification"; }
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;
};

}  // namespace corvane::fw
