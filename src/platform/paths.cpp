/*
 * Finds the running executable through /proc and the user's folders through the Environment passed
 * in. The folder functions form a chain: config_home asks xdg_base_folder, which falls back to
 * home_folder, and each value read from a variable goes through absolute_path_value. The results
 * are names only, so a folder that is returned need not exist.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::platform {

Result<std::filesystem::path> executable_path() {
    // readlink cuts a long name without an error and adds no terminator, so only its count tells
    // the length. A path of 255 bytes fits the first buffer; one of 256 fills it and is read again
    // with 512.
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return fail(std::strerror(errno));
        // A full buffer may mean a cut name: try again with more room.
        if (static_cast<std::size_t>(got) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(got));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& executable) {
    const auto parent = executable.parent_path();
    // The root is its own parent, so "/" gives none, as does a bare name such as "app", whose
    // parent is empty.
    if (parent.empty() || parent == executable) return std::nullopt;
    return parent;
}

std::optional<std::string> absolute_path_value(std::optional<std::string> value) {
    if (!value || !value->starts_with('/')) return std::nullopt;
    return value;
}

std::optional<std::string> home_folder(const Environment& env) {
    return absolute_path_value(env.get("HOME"));
}

std::optional<std::filesystem::path> xdg_base_folder(const Environment& env,
                                                     std::string_view variable,
                                                     std::string_view fallback) {
    if (const auto value = absolute_path_value(env.get(variable))) {
        return std::filesystem::path(*value);
    }
    if (const auto home = home_folder(env)) return std::filesystem::path(*home) / fallback;
    return std::nullopt;
}

std::optional<std::filesystem::path> config_home(const Environment& env) {
    return xdg_base_folder(env, "XDG_CONFIG_HOME", ".config");
}

}  // namespace corvane::platform
