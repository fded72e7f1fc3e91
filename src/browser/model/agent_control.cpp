/*
 * Decides from the viewer's configuration file whether agent control is on, and carries a changed
 * answer into the broker. refresh_agent_control asks read_flag, which parses the file only when
 * its cache entry no longer matches. The cache lock is released before the broker lock is taken,
 * so the broker is not held during file reading.
 */
#include "browser/model/agent_control.h"

#include "browser/broker/leases.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/files.h"

namespace corvane::browser {

namespace {

bool names_browser(std::string_view group) { return text::trim_white_space(group) == "browser"; }

bool lists_browser(const Json& groups) {
    if (groups.is_array()) {
        for (const Json& element : groups) {
            if (element.is_string() && names_browser(element.get_ref<const std::string&>())) {
                return true;
            }
        }
        return false;
    }
    if (!groups.is_string()) return false;
    std::string_view rest = groups.get_ref<const std::string&>();
    // For "files, browser" the first comma is at 5, so "files" is tested and six characters are
    // dropped; " browser" then matches once trimmed. Without a comma, substr(0, npos) takes the
    // whole remainder, which makes this the last round.
    while (true) {
        const std::size_t comma = rest.find(',');
        if (names_browser(rest.substr(0, comma))) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// Reads the file under the cache lock: the cached value while its size and
// modification time are unchanged, else a fresh reading that is cached.
bool read_flag(AgentControlSource& source) {
    if (!source.config_path) return false;
    auto cache = source.cache.lock();
    auto opened = platform::open_regular_file_no_follow(*source.config_path);
    // Dropping the entry makes the next usable file be parsed again, even if its size and time
    // equal the old ones.
    if (!opened || opened->size > kMaxViewerConfigBytes) {
        cache->reset();
        return false;
    }
    const FileTime modified{opened->modified_seconds, opened->modified_nanoseconds};
    if (*cache && (*cache)->size == opened->size && (*cache)->modified == modified) {
        return (*cache)->enabled;
    }
    const auto bytes = platform::read_to_end(opened->fd, kMaxViewerConfigBytes);
    const bool enabled = bytes && agent_control_enabled_in(*bytes);
    *cache = AgentControlCache{opened->size, modified, enabled};
    return enabled;
}

}  // namespace

bool agent_control_enabled_in(std::string_view config_bytes) {
    const auto config = json::parse(config_bytes);
    if (!config || !config->is_object()) return false;
    const auto mcp = config->find("mcp");
    if (mcp == config->end() || !mcp->is_object()) return false;
    const auto groups = mcp->find("toolGroups");
    return groups != mcp->end() && lists_browser(*groups);
}

AgentControlChange refresh_agent_control(BrowserModel& model) {
    AgentControlSource* source = model.agent_control_source();
    if (source == nullptr) return {};
    const bool enabled = read_flag(*source);

    auto broker = lock_broker_state(model);
    // An unchanged flag stops here, so requests and leases are touched only on a real switch from
    // on to off.
    if (broker->agent_control == enabled) return {};
    broker->agent_control = enabled;
    if (enabled) return {true, std::nullopt};
    // The flag, the requests and the leases change under one broker lock, so no other holder sees
    // agent control off with requests still pending.
    for (ControlRequest& request : broker->requests) {
        if (request.state == RequestState::pending) request.state = RequestState::withdrawn;
    }
    return {true, end_all_leases(*broker, LeaseEndReason::agentControlOff, model.clock.now())};
}

}  // namespace corvane::browser
