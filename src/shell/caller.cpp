/*
 * Compares page and viewer by origin alone; their paths play no part.
 */
#include "shell/caller.h"

#include "url/origin.h"

namespace corvane::shell {

bool at_viewer_origin(const url::Url& page, const url::Url& viewer) {
    return url::same_origin(page, viewer);
}

}  // namespace corvane::shell
