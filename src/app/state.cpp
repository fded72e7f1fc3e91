/*
 * Makes the desktop token by passing on tokens::random_hex_token's result unchanged.
 */
#include "app/state.h"

#include "common/tokens.h"

namespace corvane::app {

std::string make_desktop_token() { return tokens::random_hex_token(); }

}  // namespace corvane::app
