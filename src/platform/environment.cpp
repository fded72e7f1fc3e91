/*
 * Copies environ into a list of names and values that is edited as a plain value; changes made
 * here never reach the process's own environment.
 */
#include "platform/environment.h"

#include <algorithm>

extern char** environ;

namespace corvane::platform {

Environment Environment::current() {
    std::vector<EnvVar> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // The first '=' splits the entry: "A=b=c" gives the name "A" and the value "b=c". Entries
        // without a name are dropped.
        const auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        vars.push_back({std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))});
    }
    return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(std::string_view name) const {
    // The last entry wins, as getenv's callers would see after a set.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
        if (it->name == name) return it->value;
    }
    return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
    bool replaced = false;
    // Duplicates collapse into one: setting A to 9 in A=1, B=2, A=3 leaves A=9, B=2.
    std::erase_if(vars_, [&](EnvVar& var) {
        if (var.name != name) return false;
        if (replaced) return true;
        var.value = std::string(value);
        replaced = true;
        return false;
    });
    if (!replaced) vars_.push_back({std::string(name), std::string(value)});
}

void Environment::remove(std::string_view name) {
    // Takes out every duplicate too; otherwise get would find an older entry.
    std::erase_if(vars_, [&](const EnvVar& var) { return var.name == name; });
}

std::vector<std::string> Environment::to_entries() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& var : vars_) out.push_back(var.name + "=" + var.value);
    return out;
}

}  // namespace corvane::platform
