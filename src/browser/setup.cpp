#include "browser/setup.h"

namespace corvane::browser {

void setup_built_in_browser(const fw::App&, std::uint16_t) {}

}  // namespace corvane::browser
