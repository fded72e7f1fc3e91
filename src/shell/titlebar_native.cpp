// The platform's side of the title bar. Linux windows have no native handle
// that the title bar could subclass, so it is never installed here and
// window `main` keeps its native frame.
#include "shell/titlebar.h"

namespace corvane::shell {

Result<NativeTitlebarTarget> native_titlebar_target(const fw::Window&) {
    return fail("no native window handle on this platform");
}

}  // namespace corvane::shell
