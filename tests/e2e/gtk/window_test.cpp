// Window `main` on the real GTK backend, opened from the program's own
// configuration: its window, its page, its requests and its data.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/application.h"
#include "config/icon.h"
#include "gtk_harness.h"
#include "loopback_server.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Every field stays 0 when the window has no web view, so a size check then fails by comparison
// instead of crashing.
struct Geometry {
    int width = 0, height = 0;  // of the page
    int x = 0, y = 0;           // of the window on the screen
    int screen_width = 0, screen_height = 0;
};

// Reads everything in one turn on the GTK thread, because widgets may only be touched from the
// thread that runs the loop. The result goes back by value.
Geometry main_geometry() {
    return on_gtk([] {
        Geometry g;
        GtkWindow* window = window_titled("Corvane");
        WebKitWebView* view = webview_of(window);
        if (!view) return g;
        // The web view is measured, not the window, so window decorations cannot change the
        // numbers.
        g.width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
        g.height = gtk_widget_get_allocated_height(GTK_WIDGET(view));
        // This is the position in root window coordinates. A widget has a GDK window only once it
        // is realized.
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &g.x, &g.y);
        GdkRectangle screen{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
        g.screen_width = screen.width;
        g.screen_height = screen.height;
        return g;
    });
}

// Pixels of the page's text colour in the middle of the page: the wordmark.
int dark_pixels_in_the_middle(const Picture& picture) {
    int count = 0;
    // A box 400 wide and 200 high around the centre. For a page of 1320 by 900 it covers x 460 to
    // 859 and y 350 to 549; a picture smaller than the box would be read outside its bounds.
    for (int y = picture.height / 2 - 100; y < picture.height / 2 + 100; ++y) {
        for (int x = picture.width / 2 - 200; x < picture.width / 2 + 200; ++x) {
            const auto [r, g, b] = picture.at(x, y);
            // All three channels must be below 64, so the white background and the paler edges of
            // smoothed letters do not count.
            if (r < 0x40 && g < 0x40 && b < 0x40) ++count;
        }
    }
    return count;
}

TEST(GtkWindowMain, OpensAtItsConfiguredSizeAndShowsTheSplashPage) {
    GtkApp app;
    ASSERT_TRUE(app.running());

    const Geometry geometry = main_geometry();
    EXPECT_EQ(geometry.width, 1320);
    EXPECT_EQ(geometry.height, 900);
    // Not centred: the window stays where the system puts it.
    EXPECT_FALSE(geometry.x == (geometry.screen_width - 1320) / 2 &&
                 geometry.y == (geometry.screen_height - 900) / 2)
        << geometry.x << "," << geometry.y;

    // A window without an icon gives 0, which fails the comparison below. GTK keeps ownership of
    // the pixbuf, so it is not released here.
    const auto icon_width = on_gtk([] {
        GdkPixbuf* icon = gtk_window_get_icon(window_titled("Corvane"));
        return icon ? gdk_pixbuf_get_width(icon) : 0;
    });
    EXPECT_EQ(icon_width, static_cast<int>(config::kIconSize));

    // The light page background, and the wordmark in the middle.
    ASSERT_TRUE(eventually([] {
        // The picture may be missing or too early while the page still loads, so both checks are
        // repeated until they hold together on one picture.
        auto picture = snapshot_main();
        return picture && picture->at(4, 4) == std::array<std::uint8_t, 3>{255, 255, 255} &&
               dark_pixels_in_the_middle(*picture) > 100;
    }));

    // A missing function shows up as "undefined" in the comparison, while a missing object on the
    // way to it throws and makes the whole evaluation an error.
    const auto page = app.eval(R"(
        const shell = window.__CORVANE_SHELL__;
        return {
            title: document.title,
            status: typeof window.__corvaneStatus,
            invoke: typeof shell.core.invoke,
            listen: typeof shell.event.listen,
            label: shell.window.getCurrentWindow().label,
            deepLink: typeof shell.deepLink.getCurrent,
            notification: typeof shell.notification.sendNotification,
            updater: typeof shell.updater.check
        };)");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(*page, (Json{{"title", "corvane"},
                           {"status", "function"},
                           {"invoke", "function"},
                           {"listen", "function"},
                           {"label", "main"},
                           {"deepLink", "function"},
                           {"notification", "function"},
                           {"updater", "function"}}));
}

TEST(GtkWindowMain, HidesAndShowsAgain) {
    GtkApp app;
    const auto window = *app.app().window("main");
    // GTK's own view of the window, checked beside what is_visible() answers, so a flag that
    // changed without the window following it would be noticed.
    auto mapped = [] {
        return on_gtk([] {
            return gtk_widget_get_mapped(GTK_WIDGET(window_titled("Corvane"))) != FALSE;
        });
    };
    ASSERT_TRUE(window.hide());
    // The fallback is the opposite of the wanted answer, here and after show(), so a failed query
    // fails the test too.
    EXPECT_EQ(window.is_visible().value_or(true), false);
    EXPECT_TRUE(eventually([&] { return !mapped(); }));
    ASSERT_TRUE(window.show());
    EXPECT_EQ(window.is_visible().value_or(false), true);
    EXPECT_TRUE(eventually(mapped));
}

TEST(GtkWindowMain, CannotBeMadeSmallerThanItsMinimumSize) {
    GtkApp app;
    // Both sides are below the minimum, so both must be held at it: 300 becomes 720 and 200
    // becomes 480. A resize without effect fails as well, as the page would keep its first size.
    on_gtk([] { gtk_window_resize(window_titled("Corvane"), 300, 200); });
    EXPECT_TRUE(eventually([] {
        const Geometry geometry = main_geometry();
        return geometry.width == 720 && geometry.height == 480;
    })) << main_geometry().width
        << "x" << main_geometry().height;
}

TEST(GtkWindowMain, EveryRequestCarriesTheProgramsUserAgent) {
    // Declared before the app and so destroyed after it: the server still answers while the app
    // shuts down.
    LoopbackServer server;
    // One load leads to three kinds of request: the page itself, a picture the engine fetches for
    // it, and a fetch made by script.
    server.route("/page", html("<img src=\"/picture\"><script>fetch('/data')</script>"));
    server.route("/picture", typed("image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    server.route("/data", typed("application/json", "{}"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/page")));
    // At least three, not exactly three, because an engine may ask for more on its own, such as a
    // site icon. Those must carry the same user agent.
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; }));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), config::kUserAgent) << request.target;
    }
}

TEST(GtkWindowMain, KeepsTheEnginesDataInTheUsersDataAndCacheFolders) {
    LoopbackServer server;
    server.route("/store", html("<script>localStorage.setItem('kept', 'yes')</script>"));
    {
        // The app lives only in this block, so the folders below are looked at after it has ended.
        GtkApp app;
        ASSERT_TRUE(app.load(server.url("/store")));
        // Proves that the page really stored something before the folders are judged. A failed
        // evaluation becomes null, which is not "yes".
        ASSERT_EQ(app.eval("return localStorage.getItem('kept')").value_or(nullptr), "yes");
    }
    const fs::path data = user_folders() / "data" / "app.corvane.desktop";
    const fs::path cache = user_folders() / "cache" / "app.corvane.desktop";
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::is_empty(data));
    EXPECT_TRUE(fs::is_directory(cache));
    // Not in the engine's own default folders.
    EXPECT_FALSE(fs::exists(user_folders() / "data" / "webkitgtk"));
    EXPECT_FALSE(fs::exists(user_folders() / "cache" / "webkitgtk"));
}

TEST(GtkWindowMain, ItsBackgroundColourShowsBehindATransparentPage) {
    LoopbackServer server;
    server.route("/clear", html("<html style=\"background: transparent\"><body></body></html>"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/clear")));
    // The colour is opaque and the page paints nothing, so the pixel near the corner must come
    // back with exactly these three values.
    ASSERT_TRUE(app.app().window("main")->set_background_color(fw::Rgba{0x33, 0x66, 0x99, 0xff}));
    EXPECT_TRUE(eventually([] {
        auto picture = snapshot_main();
        return picture && picture->at(4, 4) == std::array<std::uint8_t, 3>{0x33, 0x66, 0x99};
    }));
}

TEST(GtkWindowMain, ItsThemeReachesItsPage) {
    GtkApp app;
    // Asks the media query anew at each call, so the same text serves before, during and after the
    // change.
    const std::string dark = "return matchMedia('(prefers-color-scheme: dark)').matches";
    // The rest depends on a light start: only then does a dark answer come from set_theme, and a
    // light one at the end from giving the theme up.
    ASSERT_EQ(app.eval(dark).value_or(nullptr), false);

    ASSERT_TRUE(app.app().window("main")->set_theme(fw::Theme::Dark));
    EXPECT_TRUE(eventually([&] { return app.eval(dark).value_or(nullptr) == true; }));
    // The splash page's dark background, hsl(0 0% 9%).
    EXPECT_TRUE(eventually([] {
        // 9% of 255 is 22.95, which rounds to 23 in each channel. The pixel shows that the page
        // was repainted, not just that the query changed.
        auto picture = snapshot_main();
        return picture && picture->at(4, 4) == std::array<std::uint8_t, 3>{23, 23, 23};
    }));

    // No theme: the system's own again.
    ASSERT_TRUE(app.app().window("main")->set_theme(std::nullopt));
    EXPECT_TRUE(eventually([&] { return app.eval(dark).value_or(nullptr) == false; }));
}

}  // namespace
}  // namespace corvane::test
