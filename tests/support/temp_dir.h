#pragma once
// A fresh folder under /tmp, removed with everything in it when dropped.
#include <filesystem>

namespace corvane::test {

struct TempDir {
    std::filesystem::path path;

    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace corvane::test
