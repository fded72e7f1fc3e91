#include "support/install_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

TestInstall::TestInstall()
    : executable(dir.path / "corvane-desktop"),
      runtime_program(dir.path / "corvane-node"),
      viewer_script(dir.path / "runtime" / "corvane" / "bin" / "corvane.js"),
      manifest(dir.path / "runtime" / "manifest.json") {
    // A copy, not a link: the program finds its runtime beside its own real path.
    fs::copy_file(CORVANE_BINARY_PATH, executable);
    fs::create_symlink(node_program(), runtime_program);
    fs::create_directories(viewer_script.parent_path());
    // A link keeps the stand-in's own folder for anything it loads beside it.
    fs::create_symlink(fs::path(CORVANE_SOURCE_DIR) / "tests" / "fake-viewer" / "corvane.js",
                       viewer_script);
    std::ofstream(manifest) << "{}\n";
}

}  // namespace corvane::test
