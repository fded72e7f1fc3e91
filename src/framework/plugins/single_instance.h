#pragma once
// The single-instance plug-in: a second process of the program hands its
// arguments and working directory to the first one and ends.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace corvane::fw {

// Receives a second instance's arguments (program path first) and its
// working directory, on the main thread of the first instance.
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args,
                                                 const std::filesystem::path& cwd)>;

class SingleInstancePlugin : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler);

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;

    [[nodiscard]] const SecondInstanceHandler& handler() const { return handler_; }

private:
    SecondInstanceHandler handler_;
};

}  // namespace corvane::fw
