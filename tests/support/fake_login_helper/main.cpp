// A stand-in login import helper for tests.
//
// It appends to the transcript file, one line each: "fds " and the numbers of
// the descriptors it started with (comma-separated), "request " and each
// request line as received, "input closed", and "exit". It ends by itself
// after 300 seconds at the latest.
//
// Usage: fake_login_helper TRANSCRIPT SCENARIO [ARG...]
//   replies T...        answers each request with the next template (the last
//                       one repeats); "{id}" is replaced by the request's id,
//                       and a template may hold several lines
//   exit-after N T...   the same, and exits once N requests are answered
//   close-input         closes its input, then waits
//   hang                reads and records requests, and never answers
//   no-read             never reads its input and never answers
//   endless             writes one line without end
//   orphan              starts a child that keeps its output open and lives
//                       on ("child <pid>"), then exits
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

int transcript = -1;

void record(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    (void)!::write(transcript, text.data(), text.size());
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string open_descriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "?";
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (const int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

std::string fill(std::string_view reply, const std::string& id) {
    std::string out;
    for (std::size_t i = 0; i < reply.size();) {
        if (reply.substr(i, 4) == "{id}") {
            out += id;
            i += 4;
        } else {
            out += reply[i++];
        }
    }
    return out;
}

void wait_for_ever() {
    while (true) ::pause();
}

int answer(const std::vector<std::string>& replies, long limit) {
    std::string line;
    long answered = 0;
    while (std::getline(std::cin, line)) {
        record("request " + line);
        const auto request = nlohmann::json::parse(line, nullptr, false);
        std::string id = "null";
        if (request.is_object() && request.contains("id")) id = request["id"].dump();
        const std::size_t next = std::min<std::size_t>(answered, replies.size() - 1);
        const std::string reply = replies.empty() ? R"({"id":{id},"ok":true})" : replies[next];
        if (!write_all(1, fill(reply, id) + "\n")) break;
        if (++answered == limit) break;
    }
    record("exit");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(300);
    if (argc < 3) {
        std::cerr << "usage: fake_login_helper TRANSCRIPT SCENARIO [ARG...]\n";
        return 2;
    }
    const std::string fds = open_descriptors();
    transcript = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (transcript < 0) return 2;
    record("fds " + fds);

    const std::string scenario = argv[2];
    std::vector<std::string> rest(argv + 3, argv + argc);
    if (scenario == "replies") return answer(rest, -1);
    if (scenario == "exit-after" && !rest.empty()) {
        const long limit = std::strtol(rest.front().c_str(), nullptr, 10);
        return answer(std::vector<std::string>(rest.begin() + 1, rest.end()), limit);
    }
    if (scenario == "close-input") {
        ::close(0);
        record("input closed");
        wait_for_ever();
    }
    if (scenario == "hang") {
        std::string line;
        while (std::getline(std::cin, line)) record("request " + line);
        wait_for_ever();
    }
    if (scenario == "no-read") wait_for_ever();
    if (scenario == "orphan") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(transcript);
            wait_for_ever();
        }
        record("child " + std::to_string(child));
        return 0;
    }
    if (scenario == "endless") {
        const std::string chunk(64 * 1024, 'x');
        while (write_all(1, chunk)) {
        }
        return 0;
    }
    std::cerr << "fake_login_helper: unknown scenario " << scenario << "\n";
    return 2;
}
