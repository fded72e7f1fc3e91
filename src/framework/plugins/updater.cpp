/*
 * Keeps the key it is given; start does no work, and handle returns false for every command.
 */
#include "framework/plugins/updater.h"

namespace corvane::fw {

UpdaterPlugin::UpdaterPlugin(std::string verification_key) : key_(std::move(verification_key)) {}

Status UpdaterPlugin::start(App&) { return {}; }

bool UpdaterPlugin::handle(Invoke&, std::string_view) { return false; }

}  // namespace corvane::fw
