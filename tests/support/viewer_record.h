#pragma once
// The stand-in viewer's record: one JSON object a line, each with its "event".
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvane::test {

// Every event of the record, in order; a missing file gives none.
std::vector<Json> read_viewer_record(const std::filesystem::path& record);

// The events of one kind ("start", "stdin", "request", ...).
std::vector<Json> read_viewer_events(const std::filesystem::path& record, std::string_view kind);

// True when the record holds a request for exactly `path` (with its query).
bool viewer_was_asked_for(const std::filesystem::path& record, std::string_view path);

// The "start" event of the viewer that serves: the process of the first
// "listening" event. An earlier start may have lost its port to another
// program and ended; none while no viewer listens.
std::optional<Json> serving_viewer_start(const std::filesystem::path& record);

}  // namespace corvane::test
