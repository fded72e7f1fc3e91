/*
 * Makes the desktop token by delegating to the common token helper.
 */
#include "shell/app_state.h"

#include "common/tokens.h"

namespace corvane::shell {

std::string make_desktop_token() { return tokens::random_hex_token(); }

}  // namespace corvane::shell
