// Top-level navigations and frames on the real GTK backend, with window
// main's own link policy as the navigation and new-window hooks. Outside
// addresses go through a recording stand-in proxy (the web views take the
// environment's proxy for every host that is not this computer), so nothing
// leaves the machine and every request that would have is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "gtk_harness.h"
#include "loopback_server.h"
#include "shell/link_policy.h"

namespace corvane::test {
namespace {

constexpr std::string_view kOutside = "http://outside.test";

std::string outside(std::string_view path) { return std::string(kOutside) + std::string(path); }

// A page that tells the page above it that it loaded.
Reply announcing(std::string_view name) {
    return html("<p>" + std::string(name) + "</p><script>parent.postMessage('" +
                std::string(name) + "', '*')</script>");
}

Reply redirect_to(const std::string& location) {
    Reply reply = html("");
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
}

// Points the web views of the applications made while it lives at `proxy`.
class ProxiedEnvironment {
public:
    explicit ProxiedEnvironment(const LoopbackServer& proxy) {
        ::setenv("http_proxy", proxy.url("").c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    ~ProxiedEnvironment() { ::unsetenv("http_proxy"); }
    ProxiedEnvironment(const ProxiedEnvironment&) = delete;
    ProxiedEnvironment& operator=(const ProxiedEnvironment&) = delete;
};

// Window main's hooks: the shell's link policy, with the default browser
// replaced by a list of what it was handed.
struct DefaultBrowser {
    mutable std::mutex mutex;
    std::vector<std::string> opened;

    shell::LinkOpener opener() {
        return [this](std::string link) {
            std::lock_guard lock(mutex);
            opened.push_back(std::move(link));
        };
    }
    std::vector<std::string> list() const {
        std::lock_guard lock(mutex);
        return opened;
    }
};

AppOptions main_window_policy(DefaultBrowser& browser) {
    AppOptions options;
    options.navigation = [&browser](const url::Url& target) {
        return shell::redirect_external_navigation(target, browser.opener());
    };
    options.new_window = [&browser](const url::Url& target, const fw::NewWindowFeatures&) {
        (void)shell::handle_new_window_request(target, browser.opener());
        return fw::NewWindowAnswer::Deny;
    };
    return options;
}

template <class T>
std::vector<T> after(const std::vector<T>& list, std::size_t skip) {
    return {list.begin() + static_cast<std::ptrdiff_t>(std::min(skip, list.size())), list.end()};
}

bool main_is_loading() {
    return on_gtk([] { return webkit_web_view_is_loading(webview_of(window_titled("Corvane"))); }) !=
           FALSE;
}

std::vector<std::string> reported_loads(GtkApp& app) {
    std::vector<std::string> out;
    for (const auto& load : app.seen().load_list()) out.push_back(load.url);
    return out;
}

bool any_outside(const std::vector<std::string>& addresses) {
    return std::ranges::any_of(addresses, [](const std::string& address) {
        return address.starts_with(kOutside) || address.starts_with("mailto:");
    });
}

// The messages the page of window main has received from its frames.
std::vector<std::string> messages(GtkApp& app) {
    const auto list = app.eval("return window.received || []");
    std::vector<std::string> out;
    if (list && list->is_array()) {
        for (const auto& item : *list) out.push_back(item.get<std::string>());
    }
    return out;
}

bool has_message(GtkApp& app, const std::string& message) {
    const auto list = messages(app);
    return std::ranges::find(list, message) != list.end();
}

bool proxied(const LoopbackServer& proxy, const std::string& address) {
    return std::ranges::any_of(proxy.requests(),
                               [&](const SeenRequest& r) { return r.target == address; });
}

constexpr std::string_view kListen =
    "<script>window.received = [];"
    "addEventListener('message', e => window.received.push(String(e.data)));</script>";

TEST(GtkFrames, FramesLoadByThePagesOwnRules) {
    LoopbackServer proxy;
    proxy.route(outside("/frame"), announcing("frame"));
    proxy.route(outside("/by-link"), announcing("by-link"));
    proxy.route(outside("/by-script"), announcing("by-script"));
    proxy.route(outside("/redirected"), announcing("redirected"));
    LoopbackServer site;
    site.route("/frames",
               html(std::string(kListen) + "<iframe src=\"" + outside("/frame") +
                    "\"></iframe><iframe id=\"link\" src=\"/inner\"></iframe>"
                    "<iframe id=\"script\" src=\"/inner\"></iframe>"
                    "<iframe src=\"/redirect-out\"></iframe>"));
    site.route("/inner", html("<a id=\"go\" href=\"" + outside("/by-link") +
                              "\">out</a><script>window.go = () => { location.href = '" +
                              outside("/by-script") + "'; };</script>"));
    site.route("/redirect-out", redirect_to(outside("/redirected")));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    GtkApp app(main_window_policy(browser));
    const std::size_t asked_before = app.seen().list(&Seen::navigations).size();

    ASSERT_TRUE(app.load(site.url("/frames")));
    ASSERT_TRUE(eventually([&] { return has_message(app, "frame") && has_message(app, "redirected"); }));
    ASSERT_TRUE(app.eval("document.getElementById('link').contentDocument"
                         ".getElementById('go').click()"));
    ASSERT_TRUE(app.eval("document.getElementById('script').contentWindow.go()"));
    ASSERT_TRUE(
        eventually([&] { return has_message(app, "by-link") && has_message(app, "by-script"); }));

    EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked_before),
              std::vector<std::string>{site.url("/frames")});
    EXPECT_TRUE(app.seen().list(&Seen::new_windows).empty());
    EXPECT_TRUE(browser.list().empty());
    EXPECT_EQ(shown_address(app), site.url("/frames"));
    EXPECT_FALSE(any_outside(reported_loads(app)));
    for (const auto* path : {"/frame", "/by-link", "/by-script", "/redirected"}) {
        EXPECT_TRUE(proxied(proxy, outside(path))) << path;
    }
}

// A real press and release of the primary button at a point of window
// main's web view, as the display would deliver them.
void click_main_at(int x, int y) {
    on_gtk([x, y] {
        GtkWidget* view = GTK_WIDGET(webview_of(window_titled("Corvane")));
        GdkWindow* target = gtk_widget_get_window(view);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
        GtkAllocation where;
        gtk_widget_get_allocation(view, &where);
        for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = where.x + x;
            event->button.y = where.y + y;
            event->button.button = 1;
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    });
}

struct TopLevelCase {
    const char* name;
    std::string script;                    // run in window main's page
    std::vector<std::string> navigations;  // asked of the navigation hook
    std::vector<std::string> new_windows;  // asked of the new-window hook
    std::string opened;                    // handed to the default browser
    bool real_click = false;               // then `script` only readies the page
};

TEST(GtkFrames, EachTopLevelNavigationAsksTheHookOnceAndStaysOnThePage) {
    LoopbackServer proxy;
    proxy.route(outside("/framed"),
                html("<body style=\"margin:0\"><a id=\"top\" target=\"_top\" href=\"" +
                     outside("/top") +
                     "\" style=\"display:block;width:200px;height:100px\">top</a><script>"
                     "addEventListener('message', e => document.getElementById('top').click());"
                     "parent.postMessage('framed', '*');</script></body>"));
    LoopbackServer site;
    site.route("/page",
               html(std::string(kListen) +
                    "<body style=\"margin:0\"><iframe id=\"framed\" src=\"" + outside("/framed") +
                    "\" style=\"border:0;width:200px;height:100px;display:block\"></iframe>"
                    "<a id=\"link\" href=\"" + outside("/link") + "\">link</a>"
                    "<a id=\"mail\" href=\"mailto:someone@outside.test\">mail</a>"
                    "<form id=\"form\" method=\"post\" action=\"" + outside("/form") +
                    "\"><input name=\"q\" value=\"1\"></form></body>"));
    site.route("/redirect-out", redirect_to(outside("/redirected")));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    GtkApp app(main_window_policy(browser));
    ASSERT_TRUE(app.load(site.url("/page")));
    ASSERT_TRUE(eventually([&] { return has_message(app, "framed"); }));

    const std::vector<TopLevelCase> cases = {
        {"link", "document.getElementById('link').click()", {outside("/link")}, {},
         outside("/link")},
        {"script", "location.href = '" + outside("/script") + "'", {outside("/script")}, {},
         outside("/script")},
        {"form post", "document.getElementById('form').submit()", {outside("/form")}, {},
         outside("/form")},
        {"loopback redirect", "location.href = '/redirect-out'",
         {site.url("/redirect-out"), outside("/redirected")}, {}, outside("/redirected")},
        {"mailto", "document.getElementById('mail').click()", {"mailto:someone@outside.test"}, {},
         "mailto:someone@outside.test"},
        {"frame script clicks _top",
         "document.getElementById('framed').contentWindow.postMessage('click', '*')", {},
         {outside("/top")}, outside("/top")},
        {"real click on _top in a frame", "", {outside("/top")}, {}, outside("/top"), true},
        {"window.open after an await",
         "await new Promise(r => setTimeout(r, 20)); window.open('" + outside("/opened") + "')",
         {}, {outside("/opened")}, outside("/opened")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto asked = app.seen().list(&Seen::navigations).size();
        const auto windows = app.seen().list(&Seen::new_windows).size();
        const auto opened = browser.list().size();
        if (row.real_click) {
            click_main_at(100, 50);
        } else {
            ASSERT_TRUE(app.eval(row.script)) << row.script;
        }
        ASSERT_TRUE(eventually([&] { return browser.list().size() > opened && !main_is_loading(); }));
        EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked), row.navigations);
        EXPECT_EQ(after(app.seen().list(&Seen::new_windows), windows), row.new_windows);
        EXPECT_EQ(after(browser.list(), opened), std::vector<std::string>{row.opened});
        EXPECT_EQ(shown_address(app), site.url("/page"));
        // The page is still there: no error page took its place.
        EXPECT_EQ(app.eval("return document.getElementById('link') !== null").value_or(nullptr),
                  true);
    }
    EXPECT_EQ(on_gtk([] { return webview_windows(); }), 1);

    const auto asked = app.seen().list(&Seen::navigations).size();
    const auto opened = browser.list().size();
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(app.eval("location.href = '" + outside("/again/") + std::to_string(i) + "'"));
        ASSERT_TRUE(eventually([&] { return browser.list().size() > opened + i; }));
    }
    ASSERT_TRUE(eventually([&] { return !main_is_loading(); }));
    EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked).size(), 20u);
    EXPECT_EQ(after(browser.list(), opened).size(), 20u);
    EXPECT_EQ(shown_address(app), site.url("/page"));
    EXPECT_FALSE(any_outside(reported_loads(app)));
}

}  // namespace
}  // namespace corvane::test
