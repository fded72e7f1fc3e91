#include "viewer/runtime_command.h"

#include "common/windows_path.h"
#include "platform/files.h"

namespace corvane::viewer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRuntimeProgram = "corvane-node";
constexpr std::string_view kScriptRunner = "node";

// The last normal component of a POSIX path: trailing "/" and "." components
// are skipped; none when nothing is left or the last component is "..".
std::optional<std::string_view> file_name(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const auto part = path.substr(begin, end - begin);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") return part;
        end = slash == std::string_view::npos ? 0 : slash;
    }
    return std::nullopt;
}

// True when the file name's extension is exactly "js": the last "." is not
// the name's first character and nothing but "js" follows it.
bool names_script(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return false;
    const std::size_t dot = name->rfind('.');
    return dot != std::string_view::npos && dot > 0 && name->substr(dot + 1) == "js";
}

}  // namespace

InstalledRuntimePaths installed_runtime_paths(const fs::path& resource_folder,
                                              const fs::path& executable_folder) {
    const fs::path runtime = resource_folder / "runtime";
    return {
        .program = executable_folder / kRuntimeProgram,
        .script = runtime / "corvane/bin/corvane.js",
        .manifest = runtime / "manifest.json",
    };
}

Status check_installed_runtime(const InstalledRuntimePaths& paths) {
    for (const auto* file : {&paths.program, &paths.script, &paths.manifest}) {
        if (!platform::is_regular_file(*file)) return fail(std::string(kRuntimeMissingMessage));
    }
    return {};
}

Result<RuntimeCommand> resolve_viewer_runtime_command(
    const fs::path& resource_folder, const fs::path& executable_folder,
    const std::optional<std::string>& corvane_bin) {
    if (corvane_bin && !corvane_bin->empty()) {
        // Development runtime: nothing is checked here; a missing program
        // fails when the child is started.
        if (names_script(*corvane_bin)) {
            return RuntimeCommand{.program = fs::path(kScriptRunner),
                                  .args = {fs::path(simplify_verbatim_path(*corvane_bin))},
                                  .installed = false};
        }
        return RuntimeCommand{.program = fs::path(*corvane_bin), .args = {}, .installed = false};
    }

    const auto paths = installed_runtime_paths(resource_folder, executable_folder);
    if (auto present = check_installed_runtime(paths); !present) {
        return std::unexpected(std::move(present.error()));
    }
    return RuntimeCommand{.program = paths.program,
                          .args = {fs::path(simplify_verbatim_path(paths.script.native()))},
                          .installed = true};
}

}  // namespace corvane::viewer
