#include "program_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "gtk_harness.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"

namespace corvane::test {

std::string living_members(pid_t group) {
    std::string out;
    for (const auto& process : living_processes()) {
        if (process.group != group) continue;
        std::ifstream cmdline("/proc/" + std::to_string(process.pid) + "/cmdline");
        std::string command;
        std::getline(cmdline, command, '\0');
        out += std::to_string(process.pid) + " " + command + "\n";
    }
    return out;
}

platform::Environment GtkProgram::program_environment(
    const std::vector<std::pair<std::string, std::string>>& env) {
    ::chmod(runtime_.path.c_str(), 0700);
    auto environment = platform::Environment::current();
    environment.set("XDG_RUNTIME_DIR", runtime_.path.string());
    environment.set("FAKE_VIEWER_RECORD", record_.string());
    for (const auto& [name, value] : env) environment.set(name, value);
    for (const auto& name : unset_env_) environment.remove(name);
    return environment;
}

void GtkProgram::start(const std::vector<std::pair<std::string, std::string>>& env,
                       const std::optional<std::filesystem::path>& err_file) {
    platform::Command command;
    command.program = install_.executable.string();
    command.base = program_environment(env);
    command.in = platform::Stdio::null();
    platform::UniqueFd err;
    if (err_file) {
        err = platform::UniqueFd(
            ::open(err_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        ASSERT_TRUE(err.valid()) << *err_file;
        command.err = platform::Stdio::file(err.get());
    }
    std::optional<ViewerPortTurn> turn;
    if (!holds_port_turn_) turn.emplace();
    auto child = platform::spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    child_.emplace(std::move(*child));
    program_ = 0;
    ASSERT_GT(program_pid(), 0) << "the launcher did not start the program";
    ASSERT_TRUE(eventually([&] { return !read_viewer_events(record_, "listening").empty(); }));
}

std::string GtkProgram::read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int GtkProgram::requests_for(const std::string& path) {
    int count = 0;
    for (const auto& request : read_viewer_events(record_, "request")) {
        count += request.at("path") == path ? 1 : 0;
    }
    return count;
}

pid_t GtkProgram::program_pid() {
    if (program_ > 0) return program_;
    eventually([&] {
        program_ = child_named(child_->pid(), program_name());
        return program_ > 0;
    });
    return program_;
}

std::string GtkProgram::living_in_groups() {
    std::string living = living_members(child_->pid());
    if (program_ > 0) living += living_members(program_);
    return living;
}

std::optional<ShownWindow> GtkProgram::shown_window(const std::string& title) {
    std::optional<ShownWindow> window;
    const pid_t program = program_pid();
    eventually([&] {
        window = window_of_process(program, title);
        return window.has_value();
    });
    return window;
}

pid_t GtkProgram::viewer_page_loaded() {
    const bool loaded = eventually([&] {
        const auto listening = read_viewer_events(record_, "listening");
        if (listening.empty()) return false;
        const std::string page = "/?token=" + listening[0].at("token").get<std::string>();
        for (const auto& request : read_viewer_events(record_, "request")) {
            if (request.at("path") == page) return true;
        }
        return false;
    });
    if (!loaded) return 0;
    const auto serving = serving_viewer_start(record_);
    if (!serving) return 0;
    viewer_pid_ = serving->at("pid").get<pid_t>();
    return viewer_pid_;
}

Json GtkProgram::in_page(const std::string& label, const std::string& body) {
    char id[16];
    std::snprintf(id, sizeof id, "%06d", ++scripts_);
    const std::filesystem::path folder = driver_ / label;
    std::filesystem::create_directories(folder);
    // Written aside and moved in, so that the page never reads half a script.
    std::ofstream(folder / ("." + std::string(id))) << body;
    std::filesystem::rename(folder / ("." + std::string(id)), folder / id);
    Json found;
    const bool answered = eventually([&] {
        for (const auto& result : read_viewer_events(record_, "driver_result")) {
            if (result.at("id") == id) {
                found = result;
                return true;
            }
        }
        return false;
    });
    if (!answered) return Json{{"ok", false}, {"error", "no answer from window " + label}};
    return found;
}

std::vector<std::string> GtkProgram::quit_requests() {
    std::vector<std::string> seen;
    for (const auto& request : read_viewer_events(record_, "request")) {
        const std::string path = request.at("path");
        if (!path.starts_with("/api/desktop-quit/")) continue;
        std::string line = request.at("method").get<std::string>() + " " + path;
        if (const std::string body = request.value("body", ""); !body.empty()) line += " " + body;
        seen.push_back(std::move(line));
    }
    return seen;
}

void GtkProgram::expect_clean_end() {
    const auto status = child_->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status && *status) << "the program did not end";
    EXPECT_TRUE((*status)->success()) << "exit code " << (*status)->code;
    EXPECT_EQ(living_in_groups(), "") << "processes of the program outlived it";
}

void GtkProgram::close_and_expect_idle_quit(unsigned long main) {
    ASSERT_TRUE(ask_to_close(main));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer_pid_));
    EXPECT_EQ(quit_requests(), (std::vector<std::string>{
                                   "GET /api/desktop-quit/status",
                                   R"(POST /api/desktop-quit/prepare {"work_ids":[]})"}));
}

void GtkProgram::TearDown() {
    if (child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt) {
        // The program's group first, while its launcher keeps its id taken.
        if (program_ > 0 && process_alive(program_)) ::kill(-program_, SIGKILL);
        (void)child_->kill();
        (void)child_->wait();
    }
    if (viewer_pid_ > 0 && process_alive(viewer_pid_)) ::kill(viewer_pid_, SIGKILL);
}

}  // namespace corvane::test
