/*
 * Keeps the broker's log oldest first by appending at the back and trimming the front, then walks
 * it backwards to report ages instead of stored times.
 */
#include "browser/broker/activity.h"

#include "common/text.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kSummaryChars = 200;

}  // namespace

void append_activity(Broker& broker, std::uint64_t now, std::string_view agent,
                     std::string_view summary, std::string_view outcome) {
    broker.activity.push_back({std::string(agent), std::string(),
                               text::cut_to_chars(summary, kSummaryChars), std::string(outcome),
                               now});
    while (broker.activity.size() > broker.limits.activityEntries) broker.activity.pop_front();
}

Json append_activity_json(const std::deque<ActivityEntry>& activity, std::uint64_t now) {
    Json entries = Json::array();
    for (auto it = activity.rbegin(); it != activity.rend(); ++it) {
        // An entry stamped after `now` would wrap the unsigned subtraction, so its age is 0; one
        // stamped 700 and read at 1000 gives 300.
        entries.push_back({
            {"agent", it->agent},
            {"agoMs", it->at > now ? std::uint64_t{0} : now - it->at},
            {"outcome", it->outcome},
            {"site", it->site},
            {"summary", it->summary},
        });
    }
    return entries;
}

}  // namespace corvane::browser
