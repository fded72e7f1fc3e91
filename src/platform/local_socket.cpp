#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace corvane::platform {

namespace {

std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return fail("the socket path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return fail(system_error("poll"));
    }
}

// The folder's status when it is a folder of this user (not a link).
Result<struct stat> own_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(system_error(folder.native()));
    if (!S_ISDIR(st.st_mode)) return fail(folder.native() + " is not a folder");
    if (st.st_uid != ::geteuid()) return fail(folder.native() + " belongs to another user");
    return st;
}

}  // namespace

Status check_private_folder(const std::filesystem::path& folder) {
    auto st = own_folder(folder);
    if (!st) return fail(st.error());
    if ((st->st_mode & 07777) != 0700) return fail(folder.native() + " is open to other users");
    return {};
}

Status ensure_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(system_error("cannot create " + folder.native()));
    }
    auto st = own_folder(folder);
    if (!st) return fail(st.error());
    if ((st->st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail(system_error("cannot protect " + folder.native()));
    }
    return {};
}

Result<std::optional<UniqueFd>> try_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(system_error("cannot open " + path.native()));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return std::optional<UniqueFd>(std::move(fd));
        if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
        if (errno != EINTR) return fail(system_error("cannot lock " + path.native()));
    }
}

Result<UniqueFd> listen_local(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address) return fail(address.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(path.native() + " is a folder");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return fail(system_error("cannot remove " + path.native()));
        }
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_error("socket"));
    // The socket file takes the socket's own mode less the umask: set both
    // before it exists, so that no other user can connect in between. The
    // umask only narrows what another thread creates meanwhile.
    if (::fchmod(fd.get(), 0600) != 0) return fail(system_error("cannot protect the socket"));
    const mode_t umask_before = ::umask(0077);
    const int bound =
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    const int bind_error = errno;
    ::umask(umask_before);
    if (bound != 0) {
        errno = bind_error;
        return fail(system_error("cannot bind " + path.native()));
    }
    if (::listen(fd.get(), 16) != 0) return fail(system_error("listen"));
    return fd;
}

Result<std::optional<UniqueFd>> connect_local(const std::filesystem::path& path,
                                              Deadline deadline) {
    auto address = socket_address(path);
    if (!address) return fail(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_error("socket"));
    // A local listener with a full queue fails a non-blocking connect at once
    // (EAGAIN) and gives nothing to poll for; a blocking one waits for room
    // for as long as the socket's send timeout, then fails with EAGAIN.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // Zero would mean no bound at all: the least wait is one microsecond.
        const std::int64_t wait_us = std::max<std::int64_t>(left.count(), 1);
        const timeval wait{static_cast<time_t>(wait_us / 1000000),
                           static_cast<suseconds_t>(wait_us % 1000000)};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
            return fail(system_error("SO_SNDTIMEO"));
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) ==
            0) {
            break;
        }
        if (errno == EINTR && std::chrono::steady_clock::now() < deadline) continue;
        if (errno == EAGAIN || errno == EINTR) return std::optional<UniqueFd>();
        return fail(system_error("cannot connect to " + path.native()));
    }
    // The connected socket waits without a bound again, as any other; the
    // writes and reads here bound themselves.
    const timeval none{};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) {
        return fail(system_error("SO_SNDTIMEO"));
    }
    return std::optional<UniqueFd>(std::move(fd));
}

Result<uid_t> peer_uid(int socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return fail(system_error("SO_PEERCRED"));
    }
    return credentials.uid;
}

Result<std::optional<UniqueFd>> accept_local(int listener, int wake) {
    pollfd entries[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(system_error("poll"));
        }
        if (entries[1].revents != 0) return std::optional<UniqueFd>();
        if (entries[0].revents == 0) continue;
        UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd) return std::optional<UniqueFd>(std::move(fd));
        // A peer that went away before it was accepted, or a signal: wait again.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return fail(system_error("accept"));
    }
}

Result<std::pair<UniqueFd, UniqueFd>> make_wake_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error("pipe"));
    return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Status write_all(int fd, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        auto ready = wait_ready(fd, POLLOUT, deadline);
        if (!ready) return fail(ready.error());
        if (!*ready) return fail("the peer did not take the message in time");
        // Without waiting: a blocking stream socket would wait for room for
        // all of `bytes`, however long past the deadline.
        const ssize_t written =
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(system_error("write"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status write_now(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_error("write"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::string> read_to_end(int fd, std::size_t limit, Deadline deadline) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto ready = wait_ready(fd, POLLIN, deadline);
        if (!ready) return fail(ready.error());
        if (!*ready) return fail("the peer did not end its message in time");
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(system_error("read"));
        }
        if (got == 0) return out;
        if (out.size() + static_cast<std::size_t>(got) > limit)
            return fail("the message is too long");
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool peer_closed(int socket) {
    // A stream socket reports a hang-up once both directions are shut, and
    // the peer's close shuts both.
    pollfd entry{socket, POLLOUT, 0};
    while (::poll(&entry, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return (entry.revents & (POLLHUP | POLLERR)) != 0;
}

std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

}  // namespace corvane::platform
