#include "support/install_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "framework/gtk/page_process/messages.h"

namespace corvane::test {

namespace fs = std::filesystem;

fs::path node_program() {
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        const fs::path candidate = fs::path(entry.empty() ? "." : entry) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate);
    }
    return "/usr/bin/node";
}

std::string program_name() { return fs::path(CORVANE_PROGRAM_PATH).filename().string(); }

TestInstall::TestInstall()
    : executable(dir.path / "bin" / "corvane-desktop"),
      resources(dir.path / "lib" / "corvane-desktop"),
      program(resources / fs::path(CORVANE_PROGRAM_PATH).filename()),
      runtime_program(resources / "corvane-node"),
      viewer_script(resources / "runtime" / "corvane" / "bin" / "corvane.js"),
      manifest(resources / "runtime" / "manifest.json") {
    // Copies, not links: the launcher finds the program from its own real
    // path, and the program its runtime beside its own.
    fs::create_directories(executable.parent_path());
    fs::create_directories(resources);
    fs::copy_file(CORVANE_BINARY_PATH, executable);
    fs::copy_file(CORVANE_PROGRAM_PATH, program);
    fs::copy(CORVANE_PAGE_EXTENSION_DIR, resources / fw::gtk::page_process::kExtensionFolder);
    fs::create_symlink(node_program(), runtime_program);
    fs::create_directories(viewer_script.parent_path());
    // A link keeps the stand-in's own folder for anything it loads beside it.
    fs::create_symlink(fs::path(CORVANE_SOURCE_DIR) / "tests" / "fake-viewer" / "corvane.js",
                       viewer_script);
    std::ofstream(manifest) << "{}\n";
}

}  // namespace corvane::test
