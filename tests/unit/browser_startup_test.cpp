/*
 * Checks where the viewer looks for its config file, given the home directory and an optional
 * override. Both inputs are passed as arguments, so the table needs no change to the process
 * environment. An empty optional as the result means that no usable path exists.
 */
#include <gtest/gtest.h>

#include "browser/model/setup.h"

namespace corvane::browser {
namespace {

TEST(ViewerConfigPath, Table) {
    using S = std::optional<std::string>;
    // A leading "~" or "~/" stands for home, so "~/viewer" gives "/home/ann/viewer/config.json"
    // and yields nothing without a home. An override that is set but relative yields nothing
    // either, even when home is good; an absolute one works without home.
    const struct {
        S home;
        S corvane_home;
        std::optional<std::filesystem::path> path;
    } cases[] = {
        {"/home/ann", std::nullopt, "/home/ann/.corvane/config.json"},
        {"/home/ann", "", "/home/ann/.corvane/config.json"},  // empty is unset
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {"/home/ann", "~", "/home/ann/config.json"},
        {"/home/ann", "~/viewer", "/home/ann/viewer/config.json"},
        {"/home/ann", "~/", "/home/ann/config.json"},
        {std::nullopt, "~", std::nullopt},
        {std::nullopt, "~/viewer", std::nullopt},
        {"/home/ann", "~\\viewer", std::nullopt},  // relative, no fall-back
        {"/home/ann", "~ann/viewer", std::nullopt},
        {"/home/ann", "viewer", std::nullopt},
        {"/home/ann", "./viewer", std::nullopt},
        {"/home/ann", "/srv/viewer", "/srv/viewer/config.json"},
        {std::nullopt, "/srv/viewer", "/srv/viewer/config.json"},
        {"/home/ann", "/srv/v\xFF", "/srv/v\xEF\xBF\xBD/config.json"},  // not UTF-8
        // A HOME that is no absolute path is none.
        {"", std::nullopt, std::nullopt},
        {"home/ann", std::nullopt, std::nullopt},
        {"home/ann", "~/viewer", std::nullopt},
        {"", "/srv/viewer", "/srv/viewer/config.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewer_config_path(c.home, c.corvane_home), c.path)
            << c.home.value_or("<unset>") << " " << c.corvane_home.value_or("<unset>");
    }
}

}  // namespace
}  // namespace corvane::browser
