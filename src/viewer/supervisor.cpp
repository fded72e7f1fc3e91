#include "viewer/supervisor.h"

namespace corvane::viewer {

void start_viewer_runtime(const fw::App&, std::uint16_t, std::shared_ptr<RestartHistory>, bool) {
    // Replaced by the viewer's launch and supervision.
}

}  // namespace corvane::viewer
