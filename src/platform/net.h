#pragma once
// Loopback networking: choosing a free TCP port for the viewer runtime.
#include <cstdint>

namespace corvane::platform {

inline constexpr std::uint16_t kPreferredViewerPort = 7824;

// Probes 127.0.0.1 for the viewer's port. A listener is opened on `preferred`
// and closed at once: when that works, `preferred` is the answer. Otherwise a
// listener on port 0 gets a port from the system, which is read and closed:
// that port is the answer. When neither can be opened, `preferred` is returned.
// No listener stays open; the viewer binds the port itself later. The address
// is not reused (no SO_REUSEADDR), so a port that anything still holds counts
// as taken.
std::uint16_t probe_viewer_port(std::uint16_t preferred = kPreferredViewerPort);

}  // namespace corvane::platform
