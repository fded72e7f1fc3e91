// Every test gets a runtime folder of its own ($XDG_RUNTIME_DIR), so that
// applications built by tests never meet through the single-instance socket:
// neither tests running side by side nor an application that an earlier test
// left behind. (An application that found another one would hand over and
// end the test process.) Programs that tests start inherit the folder.
// Each test also gets a HOME of its own, so that nothing a test starts writes
// into the home folder of the person running the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::test {
namespace {

class RuntimeFolderPerTest : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        folders_.push_back(std::make_unique<TempDir>());
        ::setenv("XDG_RUNTIME_DIR", folders_.back()->path.c_str(), 1);
        folders_.push_back(std::make_unique<TempDir>());
        ::setenv("HOME", folders_.back()->path.c_str(), 1);
        ::unsetenv("CORVANE_HOME");
    }

private:
    // Kept to the end of the process: a test's application may outlive it.
    std::vector<std::unique_ptr<TempDir>> folders_;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new RuntimeFolderPerTest);
    return true;
}();

}  // namespace
}  // namespace corvane::test
