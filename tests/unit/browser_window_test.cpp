// The separate browser window's first address, and the refusal texts that
// would name it.
#include <gtest/gtest.h>

#include "browser/window/browser_window.h"

namespace corvane::browser {
namespace {

// Checks how the viewer's URL becomes the browser window's URL, and how that URL is stripped of
// its query before it appears in an error text. The first test maps viewer addresses to window
// addresses. The second feeds refusal messages through the stripping function together with the
// parsed address to look for. Parsing unwraps its result at once, so every address used here has
// to be a valid URL.
url::Url parsed(std::string_view text) { return url::parse(text).value(); }

TEST(BrowserWindowAddress, KeepsTheViewersOriginAndTokenAndAsksForTheBrowserView) {
    struct Case {
        const char* viewer;
        const char* window;
    };
    // Scheme, host, port and fragment survive, while the path becomes "/". Of the query only the
    // first parameter spelled exactly "token" stays, even when empty, and view=browser follows it.
    // The token is decoded and written again in form encoding, so a%20b comes out as a+b.
    const Case cases[] = {
        {"http://127.0.0.1:7824/?token=abc&x=1", "http://127.0.0.1:7824/?token=abc&view=browser"},
        {"http://127.0.0.1:7824/?x=1&token=abc", "http://127.0.0.1:7824/?token=abc&view=browser"},
        {"http://127.0.0.1:7824/library/item?x=1", "http://127.0.0.1:7824/?view=browser"},
        {"http://127.0.0.1:7824/?token=first&token=second",
         "http://127.0.0.1:7824/?token=first&view=browser"},
        {"http://127.0.0.1:7824/?token=a%20b", "http://127.0.0.1:7824/?token=a+b&view=browser"},
        {"http://127.0.0.1:7824/?token=a+b", "http://127.0.0.1:7824/?token=a+b&view=browser"},
        {"http://127.0.0.1:7824/?token=%26%3D%2B",
         "http://127.0.0.1:7824/?token=%26%3D%2B&view=browser"},
        {"http://127.0.0.1:7824/?token=", "http://127.0.0.1:7824/?token=&view=browser"},
        {"http://127.0.0.1:7824/?Token=a&tokens=b&view=main",
         "http://127.0.0.1:7824/?view=browser"},
        {"http://127.0.0.1:7824/x?token=t#top", "http://127.0.0.1:7824/?token=t&view=browser#top"},
        {"http://localhost:9000", "http://localhost:9000/?view=browser"},
        {"http://[::1]:7824/?token=t", "http://[::1]:7824/?token=t&view=browser"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::href(browser_window_address(parsed(c.viewer))), c.window) << c.viewer;
    }
}

TEST(BrowserWindowAddress, ARefusalThatNamesItGoesOutWithoutTheQuery) {
    const url::Url address = parsed("http://127.0.0.1:7824/?token=secret&view=browser");
    EXPECT_EQ(without_address_query(
                  "invalid window URL `http://127.0.0.1:7824/?token=secret&view=browser`", address),
              "invalid window URL `http://127.0.0.1:7824/`");
    // A message that does not contain the address must come back unchanged.
    EXPECT_EQ(without_address_query("a window labelled browser already exists", address),
              "a window labelled browser already exists");
    // Each occurrence is shortened, not just the first, and the fragment stays:
    // "/?token=s&view=browser#top" becomes "/#top".
    const url::Url with_fragment = parsed("http://127.0.0.1:7824/?token=s&view=browser#top");
    EXPECT_EQ(without_address_query("`http://127.0.0.1:7824/?token=s&view=browser#top` and "
                                    "`http://127.0.0.1:7824/?token=s&view=browser#top`",
                                    with_fragment),
              "`http://127.0.0.1:7824/#top` and `http://127.0.0.1:7824/#top`");
}

}  // namespace
}  // namespace corvane::browser
