#pragma once
// Files: atomic replacement, appending, and metadata questions.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/fd.h"

namespace corvane::platform {

// The system calls that writing files goes through. A caller may hand in a
// table with one of them replaced, to see what a failure at that step leaves.
struct FileWriteCalls {
    int (*mkdir)(const char*, mode_t) = ::mkdir;
    ssize_t (*write)(int, const void*, std::size_t) = ::write;
    int (*fsync)(int) = ::fsync;
    int (*rename)(const char*, const char*) = ::rename;
};

// Writes `content` to a temporary file in the target's folder (".<name>.<pid>",
// a leftover of that name removed first, opened O_NOFOLLOW|O_EXCL with `mode`),
// flushes it and renames it over `target`. On failure the temporary file is
// removed and the target is unchanged.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               mode_t mode = 0600, const FileWriteCalls& calls = {});

// Opens `path` for appending (created with `mode` when missing, O_NOFOLLOW).
Result<UniqueFd> open_for_append(const std::filesystem::path& path, mode_t mode = 0600);

// Appends `content` in one write call to `path`.
Status append_to_file(const std::filesystem::path& path, std::string_view content,
                      mode_t mode = 0600);

// Whole contents of a file, up to `max_bytes` (larger files are an error).
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = 16 * 1024 * 1024);

// Whole contents of a regular file (links followed), up to `max_bytes`. It
// is opened without blocking and refused unless it is a regular file, so a
// FIFO or a device at the path never makes the reader wait.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// An open regular file with its size and modification time from fstat.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
};

// Opens `path` without following a link in its last part and without
// blocking (a FIFO answers at once); anything but a regular file is refused.
Result<OpenedFile> open_regular_file_no_follow(const std::filesystem::path& path);

// Reads an open file to its end, `max_bytes` at most (more is an error).
Result<std::string> read_to_end(const UniqueFd& fd, std::size_t max_bytes);

// Renames `from` to `to`, replacing `to`; when what was moved is a regular
// file (a link is not followed) its mode becomes `mode`.
Status move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                           mode_t mode);

// Metadata with links followed: an existing regular file (not a folder).
bool is_regular_file(const std::filesystem::path& path);

// Removes what replace_file_atomically left beside `target` when a process
// ended between writing and moving: regular files named ".<name>.<pid>"
// whose process no longer runs. Links and other kinds are left alone.
// Gives how many were removed.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// What a metadata query with links followed finds at a path.
enum class FileKind : std::uint8_t { missing, regular, other };

// `missing` only when the path or a folder on it does not exist (ENOENT,
// ENOTDIR; a dangling link included); any other failure of the query (a
// link loop, no permission) is the system's error text.
Result<FileKind> file_kind(const std::filesystem::path& path);

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path);

// Creates the folder and its missing parents; new folders get `mode`.
Status create_directories(const std::filesystem::path& path, mode_t mode = 0700,
                          const FileWriteCalls& calls = {});

}  // namespace corvane::platform
