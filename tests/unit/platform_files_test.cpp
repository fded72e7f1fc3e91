/*
 * Exercises the file helpers on a real file system, with a temporary folder for each test. The
 * fixture sets the umask for the length of a test and puts it back afterwards, since it belongs to
 * the whole process. Besides contents and modes, some tests compare the full set of names in the
 * folder, so that a left-over temporary file shows. Expected errors are written as the strerror
 * text of an errno, the form in which the helpers report them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::names_in;

// The modes asked for are checked as given, so the umask must not take bits.
class FilesTest : public ::testing::Test {
protected:
    // 022 clears only the write bits of group and others, which none of the modes used here has:
    // 0640 stays 0640.
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }

    test::TempDir dir_;
    mode_t old_umask_ = 0;
};

TEST_F(FilesTest, ReplaceWritesNewAndExistingFiles) {
    const fs::path target = dir_.path / "settings.json";
    ASSERT_TRUE(replace_file_atomically(target, "first"));
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(mode_of(target), 0600u);

    // 0644 is neither the default 0600 nor the 0640 asked for next, so the mode seen afterwards
    // must come from the second call.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(replace_file_atomically(target, std::string(100000, 'x'), 0640));
    EXPECT_EQ(read_file(target), std::string(100000, 'x'));
    EXPECT_EQ(mode_of(target), 0640u);  // a new file, not the old one rewritten

    // Empty content is valid and gives an empty file.
    ASSERT_TRUE(replace_file_atomically(target, ""));
    EXPECT_EQ(platform::file_size(target), 0u);
    EXPECT_EQ(names_in(dir_.path), std::set<std::string>{"settings.json"});
}

TEST_F(FilesTest, FailedReplaceLeavesTargetAndNoTemporary) {
    // The folder is missing.
    EXPECT_EQ(replace_file_atomically(dir_.path / "missing" / "file", "x").error(),
              std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir_.path / "missing"));

    // The rename fails: the target is a folder with something in it.
    const fs::path folder = dir_.path / "folder";
    ASSERT_TRUE(platform::create_directories(folder));
    ASSERT_TRUE(replace_file_atomically(folder / "inside", "kept"));
    EXPECT_FALSE(replace_file_atomically(folder, "x"));
    EXPECT_EQ(read_file(folder / "inside"), "kept");
    EXPECT_EQ(names_in(dir_.path), std::set<std::string>{"folder"});
}

TEST_F(FilesTest, ReplaceDoesNotFollowALinkAtTheTemporaryName) {
    const fs::path target = dir_.path / "secret";
    const fs::path victim = dir_.path / "victim";
    // The temporary name is a dot, the target's name, a dot and the process id, so the test can
    // put a link there beforehand.
    const fs::path temp = dir_.path / (".secret." + std::to_string(::getpid()));
    ASSERT_TRUE(replace_file_atomically(target, "old"));
    ASSERT_TRUE(replace_file_atomically(victim, "untouched"));
    fs::create_symlink(victim, temp);

    ASSERT_TRUE(replace_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(victim), "untouched");
    // symlink_status looks at the name itself; a plain exists would follow the link and answer for
    // the victim.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(FilesTest, AppendCreatesWithModeAndAddsToTheEnd) {
    const fs::path log = dir_.path / "log";
    ASSERT_TRUE(append_to_file(log, "one\n"));
    EXPECT_EQ(mode_of(log), 0600u);
    ASSERT_TRUE(append_to_file(log, "two\n", 0644));  // an existing file keeps its mode
    EXPECT_EQ(mode_of(log), 0600u);

    auto fd = open_for_append(log);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFL) & O_APPEND);
    // Close-on-exec keeps the descriptor out of programs this process starts.
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    // With O_APPEND a write goes to the end whatever the position is, so going back to the start
    // must not let "three" overwrite "one".
    ASSERT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
    ASSERT_EQ(::write(fd->get(), "three\n", 6), 6);
    EXPECT_EQ(read_file(log), "one\ntwo\nthree\n");

    const fs::path other = dir_.path / "other-log";
    ASSERT_TRUE(append_to_file(other, "x", 0640));
    EXPECT_EQ(mode_of(other), 0640u);
}

TEST_F(FilesTest, AppendRefusesALink) {
    const fs::path real = dir_.path / "real";
    const fs::path link = dir_.path / "link";
    ASSERT_TRUE(append_to_file(real, "kept"));
    fs::create_symlink(real, link);
    auto result = append_to_file(link, "more");
    ASSERT_FALSE(result);
    // ELOOP is what open reports under O_NOFOLLOW when the last part of the path is a symbolic
    // link.
    EXPECT_EQ(result.error(), std::strerror(ELOOP));
    EXPECT_EQ(read_file(real), "kept");
}

TEST_F(FilesTest, ReadFileHonoursTheCap) {
    const fs::path file = dir_.path / "data";
    ASSERT_TRUE(replace_file_atomically(file, "0123456789"));
    // The cap is inclusive: ten bytes pass a cap of 10, while a cap of 9 gives an error and not
    // the first nine bytes.
    EXPECT_EQ(read_file(file, 10), "0123456789");
    EXPECT_EQ(read_file(file, 9).error(), std::strerror(EFBIG));
    EXPECT_EQ(read_file(dir_.path / "missing").error(), std::strerror(ENOENT));
    EXPECT_EQ(read_file(dir_.path).error(), std::strerror(EISDIR));
}

TEST_F(FilesTest, RegularFileAndSizeFollowLinks) {
    ASSERT_TRUE(replace_file_atomically(dir_.path / "file", "12345"));
    ASSERT_TRUE(platform::create_directories(dir_.path / "folder"));
    fs::create_symlink(dir_.path / "file", dir_.path / "link-to-file");
    fs::create_symlink(dir_.path / "folder", dir_.path / "link-to-folder");
    fs::create_symlink(dir_.path / "missing", dir_.path / "dangling");

    const struct {
        const char* name;
        bool regular;
        std::optional<std::uintmax_t> size;
    } cases[] = {
        {"file", true, 5},
        {"link-to-file", true, 5},
        {"folder", false, std::nullopt},
        {"link-to-folder", false, std::nullopt},
        {"dangling", false, std::nullopt},
        {"missing", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::is_regular_file(dir_.path / c.name), c.regular);
        // Rows without a size leave file_size unchecked; the missing file gets its check after the
        // loop.
        if (c.size) {
            EXPECT_EQ(platform::file_size(dir_.path / c.name), c.size);
        }
    }
    EXPECT_EQ(platform::file_size(dir_.path / "missing"), std::nullopt);
}

TEST_F(FilesTest, CreateDirectoriesMakesMissingParentsWithMode) {
    const fs::path existing = dir_.path / "existing";
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);

    // The trailing slash leaves an empty last part, which must not count as one more folder to
    // make.
    ASSERT_TRUE(platform::create_directories(existing / "a" / "b" / "c/"));
    // The mode applies only to folders the call makes; a parent already there keeps its own.
    EXPECT_EQ(mode_of(existing), 0755u);
    EXPECT_EQ(mode_of(existing / "a"), 0700u);
    EXPECT_EQ(mode_of(existing / "a" / "b" / "c"), 0700u);

    ASSERT_TRUE(platform::create_directories(existing / "a", 0755));  // already there
    EXPECT_EQ(mode_of(existing / "a"), 0700u);
    ASSERT_TRUE(platform::create_directories(existing / "shared", 0750));
    EXPECT_EQ(mode_of(existing / "shared"), 0750u);

    fs::create_symlink(existing / "a", dir_.path / "link");
    EXPECT_TRUE(platform::create_directories(dir_.path / "link" / "via-link"));
    EXPECT_TRUE(fs::is_directory(existing / "a" / "via-link"));
}

TEST_F(FilesTest, CreateDirectoriesStopsAtAFileInTheWay) {
    ASSERT_TRUE(replace_file_atomically(dir_.path / "file", "x"));
    // The file stands in the way once as the last part and once as a parent. Both give ENOTDIR,
    // where a bare mkdir would report EEXIST for the first.
    for (const fs::path& path : {dir_.path / "file", dir_.path / "file" / "below"}) {
        SCOPED_TRACE(path);
        auto result = platform::create_directories(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::strerror(ENOTDIR));
    }
    EXPECT_TRUE(platform::is_regular_file(dir_.path / "file"));
}

}  // namespace
}  // namespace corvane::platform
