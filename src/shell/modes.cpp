/*
 * Maps the first argument to a mode; an empty list, invalid UTF-8 or an unknown word gives
 * Windowed.
 */
#include "shell/modes.h"

#include "common/text.h"

namespace corvane::shell {

Mode select_mode(const std::vector<std::string>& args) {
    if (args.empty() || !text::is_valid_utf8(args.front())) return Mode::Windowed;
    if (args.front() == "--watcher") return Mode::Watcher;
    if (args.front() == "--notify") return Mode::Notify;
    return Mode::Windowed;
}

}  // namespace corvane::shell
