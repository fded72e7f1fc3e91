// The deep-link plug-in's start-up rule and the shape of its configuration.
#include <gtest/gtest.h>

#include "framework/plugins/deep_link.h"

namespace corvane::fw {
namespace {

// The link counts only when the arguments are exactly two, the program path and the link. A third
// argument rules it out even when the second is a valid link, and a flag before the link does the
// same.
TEST(DeepLinkStartUp, OneLinkOfAListedSchemeAfterTheProgramPath) {
    const std::vector<std::string> schemes = {"corvane"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"corvane-desktop", "corvane://open?session=a"}, "corvane://open?session=a"},
        // The scheme is compared as the parser lower-cases it; host and path are not looked at.
        {{"corvane-desktop", "CORVANE://other/x"}, "corvane://other/x"},
        {{"corvane-desktop"}, std::nullopt},
        {{}, std::nullopt},
        {{"corvane-desktop", "corvane://open?session=a", "second"}, std::nullopt},
        {{"corvane-desktop", "--flag", "corvane://open?session=a"}, std::nullopt},
        {{"corvane-desktop", "https://example.com/"}, std::nullopt},
        {{"corvane-desktop", "corvane-other://open"}, std::nullopt},
        {{"corvane-desktop", "not a url"}, std::nullopt},
        {{"corvane-desktop", "corvane"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Two of the cases have no second argument, so the message checks the size before it reads
        // args[1].
        EXPECT_EQ(command_line_link(c.args, schemes), c.link)
            << (c.args.size() > 1 ? c.args[1] : "(no argument)");
    }
    // With no listed schemes nothing matches, however well formed the link is.
    EXPECT_EQ(command_line_link({"corvane-desktop", "corvane://open"}, {}), std::nullopt);
}

TEST(DeepLinkConfig, SchemesUnderDesktop) {
    // An entry that is not a string is left out and the others keep their order: "corvane", 3, "x"
    // gives "corvane", "x".
    EXPECT_EQ(deep_link_schemes(Json{{"desktop", {{"schemes", {"corvane", 3, "x"}}}}}),
              (std::vector<std::string>{"corvane", "x"}));
    // A bare string in place of the array, a list outside "desktop" and a null configuration each
    // give an empty list, not an error.
    EXPECT_TRUE(deep_link_schemes(Json{{"desktop", {{"schemes", "corvane"}}}}).empty());
    EXPECT_TRUE(deep_link_schemes(Json{{"schemes", {"corvane"}}}).empty());
    EXPECT_TRUE(deep_link_schemes(nullptr).empty());
}

}  // namespace
}  // namespace corvane::fw
