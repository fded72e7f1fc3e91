/*
 * Checks the starting values of freshly built application state objects, and that two desktop
 * tokens made in one run differ.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvane::shell {
namespace {

TEST(AppState, InitialValues) {
    app::ViewerState viewer;
    {
        // `fields` holds the lock until the inner block ends, so it is free again before the other
        // state objects are built.
        auto fields = viewer.fields.lock();
        EXPECT_FALSE(fields.broken());
        EXPECT_FALSE(fields->viewer_url);
        EXPECT_FALSE(fields->session);
        EXPECT_FALSE(fields->pending_place);
        EXPECT_FALSE(fields->shell_loaded);
    }
    app::ServerProcess server;
    EXPECT_FALSE(server.child.lock()->has_value());

    app::QuitState quit;
    EXPECT_FALSE(quit.check_pending || quit.quitting || quit.quick_stop);

    app::UpdateState update(app::make_desktop_token());
    EXPECT_EQ(*update.status.lock(), Json::parse(R"({"state":"idle"})"));
    EXPECT_FALSE(update.installing);
}

TEST(AppState, DesktopTokensDifferPerRun) {
    const std::string a = app::make_desktop_token();
    const std::string b = app::make_desktop_token();
    EXPECT_NE(a, b);
    // regex_match has to cover the whole string, so a longer token or an upper case digit fails.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
}

}  // namespace
}  // namespace corvane::shell
