// The launcher's entry (platform/launcher.h): `corvane-desktop`, the command
// people run. It finds the program, installed in a folder of its own
// (CORVANE_PROGRAM_FROM_LAUNCHER, relative to the launcher's folder) or, in
// the build tree, beside it. The window runs under it; the other modes are
// the program's alone, and the launcher becomes the program for them.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "shell/modes.h"

namespace {

// This launcher's folder (its real path's).
std::filesystem::path launcher_folder() {
    const auto self = corvane::platform::executable_path();
    return self ? self->parent_path() : std::filesystem::path(".");
}

std::optional<std::filesystem::path> find_program() {
    const auto folder = launcher_folder();
    for (const auto& candidate :
         {folder / CORVANE_PROGRAM_FROM_LAUNCHER, folder / CORVANE_PROGRAM_NAME}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    corvane::platform::hold_launcher_signals();
    const auto program = find_program();
    if (!program) {
        const auto installed = launcher_folder() / CORVANE_PROGRAM_FROM_LAUNCHER;
        corvane::diagnose("the program is missing: " + installed.lexically_normal().string());
        return 127;
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (corvane::shell::select_mode(args) != corvane::shell::Mode::Windowed) {
        // One process, which finds its runtime beside the program.
        corvane::platform::release_launcher_signals();
        std::vector<char*> program_argv{const_cast<char*>(program->c_str())};
        for (auto& arg : args) program_argv.push_back(arg.data());
        program_argv.push_back(nullptr);
        ::execv(program->c_str(), program_argv.data());
        corvane::diagnose(program->string() + ": " + std::strerror(errno));
        return 127;
    }
    return corvane::platform::run_program_under_launcher(program->string(), args);
}
