// The GTK test program: every test runs with the same temporary HOME and
// XDG_* folders, so that nothing reaches the real user's folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "gtk_harness.h"
#include "support/temp_dir.h"

namespace corvane::test {

namespace {
std::filesystem::path folders;
}

const std::filesystem::path& user_folders() { return folders; }

}  // namespace corvane::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    corvane::test::TempDir root;
    corvane::test::folders = root.path;
    const std::pair<const char*, const char*> variables[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, folder] : variables) {
        const auto path = root.path / folder;
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), 0700);
        ::setenv(name, path.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
