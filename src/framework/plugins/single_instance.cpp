#include "framework/plugins/single_instance.h"

namespace corvane::fw {

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler handler)
    : handler_(std::move(handler)) {}

// The hand-over between instances is not in place yet: every process runs
// as the first instance.
Status SingleInstancePlugin::start(App&) { return {}; }

bool SingleInstancePlugin::handle(Invoke&, std::string_view) { return false; }

}  // namespace corvane::fw
