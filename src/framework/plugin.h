#pragma once
// A plug-in: started in registration order when the application is built,
// and the handler of its page commands "plugin:<name>|<command>".
#include <string_view>

#include "common/result.h"

namespace corvane::fw {

class App;
class Invoke;

class Plugin {
public:
    virtual ~Plugin() = default;

    // The module name in command keys ("deep-link", "notification", ...).
    [[nodiscard]] virtual std::string_view name() const = 0;
    // An error stops the build of the application.
    virtual Status start(App& app) = 0;
    // A page command of this plug-in (the part of the key after "|"); false
    // when it is not one, and the framework answers "not found".
    virtual bool handle(Invoke& call, std::string_view command) = 0;
};

}  // namespace corvane::fw
