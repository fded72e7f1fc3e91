#pragma once
// A temporary install folder laid out as the real one: the program, the
// runtime program (the machine's node) and the stand-in viewer as the viewer
// script.
#include <filesystem>

#include "support/temp_dir.h"

namespace corvane::test {

struct TestInstall {
    TestInstall();

    TempDir dir;
    std::filesystem::path executable;  // the copied corvane-desktop
    std::filesystem::path runtime_program;
    std::filesystem::path viewer_script;
    std::filesystem::path manifest;
};

// The machine's node, found on PATH.
std::filesystem::path node_program();

}  // namespace corvane::test
