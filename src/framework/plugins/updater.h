#pragma once
// The update plug-in: holds the public key that update packages would be
// verified with. It offers no page commands.
#include <string>

#include "framework/plugin.h"

namespace corvane::fw {

class UpdaterPlugin : public Plugin {
public:
    explicit UpdaterPlugin(std::string verification_key);

    [[nodiscard]] std::string_view name() const override { return "updater"; }
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;

    [[nodiscard]] const std::string& verification_key() const { return key_; }

private:
    std::string key_;
};

}  // namespace corvane::fw
