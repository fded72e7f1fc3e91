#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::platform {

Result<std::filesystem::path> executable_path() {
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
    if (parent.empty() || parent == executable) return std::nullopt;
    return parent;
}

std::optional<std::string> home_folder(const Environment& env) {
    auto home = env.get("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    return home;
}

std::optional<std::filesystem::path> config_home(const Environment& env) {
    // Relative values are ignored: they would name a folder that moves with
    // the working folder.
    if (const auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (const auto home = home_folder(env)) return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

}  // namespace corvane::platform
