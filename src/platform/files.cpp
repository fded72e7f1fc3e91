/*
 * Wraps the POSIX file calls, turning errno into the error text of a Status or Result and keeping
 * descriptors in UniqueFd. Reads of contents share read_open_file and writes share write_all,
 * which deal with partial transfers and interruptions. replace_file_atomically and
 * remove_leftover_temporaries depend on the same naming of temporaries: a change to one must be
 * matched in the other. Checks of an opened file use fstat on its descriptor, so they hold for the
 * very file that is read, even if the path is replaced meanwhile.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {

namespace {

std::string error_text(int err) { return std::strerror(err); }

// Writes all of `content`, continuing after partial writes and interruptions.
Status write_all(int fd, std::string_view content,
                 ssize_t (*write_call)(int, const void*, std::size_t) = ::write) {
    while (!content.empty()) {
        const ssize_t written = write_call(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        // If 4 of 10 bytes were written, the next round starts at the fifth with 6 left.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The temporaries of replace_file_atomically are ".<name>.<pid>".
std::string temporary_prefix(const std::filesystem::path& target) {
    // For "notes.txt" this gives ".notes.txt.", and process 412 writes to ".notes.txt.412".
    return "." + target.filename().string() + ".";
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               mode_t mode, const FileWriteCalls& calls) {
    if (!target.has_filename()) return fail(error_text(EISDIR));
    // In the target's own folder, since rename cannot move a file between file systems.
    const std::filesystem::path temp =
        target.parent_path() / (temporary_prefix(target) + std::to_string(::getpid()));

    // A leftover of an earlier process with our id is replaced, never followed.
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail if something took the name again after the unlink.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fail(error_text(errno));

    // Takes the error by value: errno is read before the unlink can change it.
    auto discard = [&](int err) {
        ::unlink(temp.c_str());
        return fail(error_text(err));
    };
    if (auto written = write_all(fd.get(), content, calls.write); !written) {
        ::unlink(temp.c_str());
        return fail(written.error());
    }
    // The contents must be on disk before the rename; after a crash the target's name could
    // otherwise stand for an incomplete file.
    if (calls.fsync(fd.get()) != 0) return discard(errno);
    // Released first, so that the destructor does not close the number a second time. Close is
    // checked because some file systems report a failed write only here.
    if (::close(fd.release()) != 0) return discard(errno);
    // Swaps the name in one step: whoever opens the target gets the old contents or the new, never
    // a mixture.
    if (calls.rename(temp.c_str(), target.c_str()) != 0) return discard(errno);
    return {};
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& target) {
    if (!target.has_filename()) return 0;
    const std::string prefix = temporary_prefix(target);
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path(), error);
    if (error) return 0;
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // A process id: one to nine digits after the prefix.
        const std::size_t digits_size = name.size() - prefix.size();
        // Nine digits at most keep the number within pid_t: 999999999 is below 2147483647.
        if (digits_size == 0 || digits_size > 9) continue;
        const std::string digits = name.substr(prefix.size());
        // Leaves the temporaries of other targets alone: for a target "a", the file ".a.txt.12"
        // has the prefix ".a." but the rest, "txt.12", is no number.
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // The kill with signal 0 below sends nothing and just asks whether the process exists.
        // ESRCH alone proves it gone; EPERM means it runs but belongs to someone else.
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // A save under way in a process that still runs keeps its file.
        if (pid == ::getpid() || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link with a matching name is not taken for a
        // regular file.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

Result<UniqueFd> open_for_append(const std::filesystem::path& path, mode_t mode) {
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fail(error_text(errno));
    return fd;
}

Status append_to_file(const std::filesystem::path& path, std::string_view content,
                      mode_t mode) {
    auto fd = open_for_append(path, mode);
    if (!fd) return fail(fd.error());
    return write_all(fd->get(), content);
}

namespace {

// Reads an open file to its end, `max_bytes` at most. `regular_only` refuses
// anything but a regular file before the first read.
Result<std::string> read_open_file(const UniqueFd& fd, std::size_t max_bytes,
                                   bool regular_only) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(error_text(errno));
    if (regular_only && !S_ISREG(st.st_mode)) {
        return fail(error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    // Refuses a file that is too large before reading it. Other kinds have no size to go by, so
    // the loop below keeps the limit for them.
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        return fail(error_text(EFBIG));
    }

    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (got == 0) return content;
        // The file may have grown since fstat.
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
            return fail(error_text(EFBIG));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(error_text(errno));
    return read_open_file(fd, max_bytes, false);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK lets the open of a FIFO without a writer return, so that its kind can be checked;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(error_text(errno));
    return read_open_file(fd, max_bytes, true);
}

Result<OpenedFile> open_regular_file_no_follow(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(error_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Starts at the descriptor's current offset, so a second call on the same one does not give the
// contents again.
Result<std::string> read_to_end(const UniqueFd& fd, std::size_t max_bytes) {
    return read_open_file(fd, max_bytes, false);
}

Status move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                           mode_t mode) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(error_text(errno));
    UniqueFd fd(::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{};
    // The move is already done, so a mode that cannot be set does not make the call fail.
    // O_NOFOLLOW leaves a moved link's destination untouched.
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd.get(), mode);
    return {};
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<FileKind> file_kind(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return FileKind::missing;
        return fail(error_text(error));
    }
    // Folders, devices and FIFOs are all `other`, with links followed by stat.
    return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
}

std::optional<std::uintmax_t> file_size(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

Status create_directories(const std::filesystem::path& path, mode_t mode,
                          const FileWriteCalls& calls) {
    if (path.empty()) return fail(error_text(ENOENT));
    std::filesystem::path current;
    // Goes down from the top: "/a/b" checks "/", then "/a", then "/a/b". Existing folders keep
    // their mode, and those already made stay if a later one fails.
    for (const auto& part : path) {
        if (part.empty()) continue;  // a trailing slash
        current /= part;
        struct stat st{};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(error_text(ENOTDIR));
            continue;
        }
        if (errno != ENOENT) return fail(error_text(errno));
        if (calls.mkdir(current.c_str(), mode) == 0) continue;
        // Saved because the stat below may overwrite it.
        const int err = errno;
        // Someone else may have made it in the meantime.
        if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(error_text(err));
    }
    return {};
}

}  // namespace corvane::platform
