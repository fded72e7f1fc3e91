#pragma once
// Unix-domain sockets between processes of one user: a private folder for
// them, a lock file that marks the owner of a name, a listener, a client,
// the peer's user id, and bounded reads and writes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/fd.h"

namespace corvane::platform {

// Makes `folder` a folder of this user that only this user can enter:
// created (mode 0700) when missing; refused when it is a symbolic link,
// not a folder, or owned by another user; otherwise its mode is set to 0700.
Status ensure_private_folder(const std::filesystem::path& folder);

// Checks, without changing it, that `folder` is a folder (not a symbolic
// link) that belongs to this user and that only this user can use (mode 0700).
Status check_private_folder(const std::filesystem::path& folder);

// Takes the exclusive lock of the file at `path` (created with mode 0600,
// never through a symbolic link) without waiting. The descriptor holds the
// lock until it is closed; none when another open description holds it.
Result<std::optional<UniqueFd>> try_lock_file(const std::filesystem::path& path);

// A listening socket bound at `path`, made with mode 0600 (never wider, not
// even for a moment); whatever is at `path` (a stale socket, a file) is
// removed first, unless it is a folder.
Result<UniqueFd> listen_local(const std::filesystem::path& path);

using Deadline = std::chrono::steady_clock::time_point;

// A socket connected to the listener at `path` by `deadline`; none when the
// listener's queue of connections it has not taken yet stays full until then
// (a listener that is stopped or busy). A passed deadline still gets one try
// that waits at most a clock tick. The error is the system's text (no
// listener, for one).
Result<std::optional<UniqueFd>> connect_local(const std::filesystem::path& path,
                                              Deadline deadline);

// The effective user id of the process at the other end of a connected socket.
Result<uid_t> peer_uid(int socket);

// Waits for a connection on `listener` or for `wake` to become readable.
// The accepted connection, or none when woken.
Result<std::optional<UniqueFd>> accept_local(int listener, int wake);

// A pipe whose write end wakes a waiter on its read end; both close on exec.
Result<std::pair<UniqueFd, UniqueFd>> make_wake_pipe();

// Writes all of `bytes` by `deadline`; a peer that takes them too slowly is
// given up at the deadline, however many it took before.
Status write_all(int fd, std::string_view bytes, Deadline deadline);

// Writes all of `bytes` at once without waiting: an error, with some bytes
// perhaps written, when the socket's buffer cannot take them now.
Status write_now(int fd, std::string_view bytes);

// Reads until the end of the stream. More than `limit` bytes, or a stream
// not ended by `deadline` (however it trickles in), is an error.
Result<std::string> read_to_end(int fd, std::size_t limit, Deadline deadline);

// Whether the peer of a connected socket has closed it altogether (not just
// ended its sending).
bool peer_closed(int socket);

// The identity of a file: device and inode; none when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path);

}  // namespace corvane::platform
