#pragma once
// A fresh folder under /tmp, removed with everything in it when dropped.
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

namespace corvane::test {

struct TempDir {
    std::filesystem::path path;

    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The names of the entries of a folder.
std::set<std::string> names_in(const std::filesystem::path& dir);

// The permission bits of a path, links not followed; all ones when it is missing.
mode_t mode_of(const std::filesystem::path& path);

}  // namespace corvane::test
