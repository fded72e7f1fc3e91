/*
 * Reads a record of JSON lines and answers questions about it. read_viewer_record does the reading
 * and the other functions filter or search its result. Each query opens the file anew, so repeated
 * calls see events added in between.
 */
#include "support/viewer_record.h"

#include <fstream>
#include <string>

namespace corvane::test {

std::vector<Json> read_viewer_record(const std::filesystem::path& record) {
    std::vector<Json> events;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        // A line that does not parse is skipped, such as a last line that is still being written.
        if (auto value = json::parse(line)) events.push_back(std::move(*value));
    }
    return events;
}

std::vector<Json> read_viewer_events(const std::filesystem::path& record, std::string_view kind) {
    std::vector<Json> found;
    for (auto& event : read_viewer_record(record)) {
        if (event.is_object() && event.value("event", "") == kind) found.push_back(std::move(event));
    }
    return found;
}

bool viewer_was_asked_for(const std::filesystem::path& record, std::string_view path) {
    for (const auto& request : read_viewer_events(record, "request")) {
        if (request.at("path") == path) return true;
    }
    return false;
}

std::optional<Json> serving_viewer_start(const std::filesystem::path& record) {
    const auto events = read_viewer_record(record);
    std::optional<Json> pid;
    for (const auto& event : events) {
        if (event.is_object() && event.value("event", "") == "listening" && event.contains("pid")) {
            pid = event.at("pid");
            break;
        }
    }
    if (!pid) return std::nullopt;
    for (const auto& event : events) {
        // The start is matched by pid, since the record may hold several. With starts of pids 10
        // and 11 and a first listening event of 11, the second start is returned.
        if (event.is_object() && event.value("event", "") == "start" &&
            event.value("pid", Json()) == *pid) {
            return event;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::test
