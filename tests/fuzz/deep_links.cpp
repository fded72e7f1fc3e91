// A deep-link event's payload from the platform, and the links' places and
// sessions.
#include "fuzz_check.h"
#include "shell/deep_links.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const auto links = shell::deep_link_event_links(fuzz::text_of(data, size));
    if (!links) return 0;
    for (const auto& link : *links) {
        (void)shell::link_place(link);
        (void)shell::link_session(link);
    }
    (void)shell::choose_linked_target(*links);
    return 0;
}
