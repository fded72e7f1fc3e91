#pragma once
// A temporary install folder laid out as the real one: the launcher in
// bin/, and the program with the runtime program (the machine's node) and the
// stand-in viewer as the viewer script in lib/corvane-desktop/.
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvane::test {

struct TestInstall {
    TestInstall();

    TempDir dir;
    std::filesystem::path executable;  // bin/corvane-desktop: the copied launcher
    std::filesystem::path resources;   // lib/corvane-desktop: the program's own folder
    std::filesystem::path program;     // the copied program, in `resources`
    std::filesystem::path runtime_program;
    std::filesystem::path viewer_script;
    std::filesystem::path manifest;
};

// The program's file name, as the system lists its process (the launcher's
// is corvane-desktop).
std::string program_name();

// The machine's node, found on PATH.
std::filesystem::path node_program();

}  // namespace corvane::test
