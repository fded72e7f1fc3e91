#pragma once
// The process environment as a value: a snapshot taken at one moment, in the
// order the system lists it. Names are compared byte for byte, as Linux does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct EnvVar {
    std::string name;
    std::string value;
    bool operator==(const EnvVar&) const = default;
};

class Environment {
public:
    Environment() = default;
    explicit Environment(std::vector<EnvVar> vars) : vars_(std::move(vars)) {}

    // A snapshot of this process's environment.
    static Environment current();

    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] const std::vector<EnvVar>& vars() const { return vars_; }

    // Replaces the value of an existing variable in place, or appends it.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    // "NAME=value" entries for execve.
    [[nodiscard]] std::vector<std::string> to_entries() const;

private:
    std::vector<EnvVar> vars_;
};

}  // namespace corvane::platform
