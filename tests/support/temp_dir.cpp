/*
 * Makes and removes a temporary folder for a test, and reads entry names and permission bits from
 * the file system.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace corvane::test {

TempDir::TempDir() {
    std::string name = "/tmp/corvane-test-XXXXXX";
    // mkdtemp writes the real name over the six X in place, so it needs a writable string.
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload reports a failure without throwing from the destructor.
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

}  // namespace corvane::test
