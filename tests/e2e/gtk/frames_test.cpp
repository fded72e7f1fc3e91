// Top-level navigations and frames on the real GTK backend, with window
// main's own link policy as the navigation and new-window hooks. Outside
// addresses go through a recording stand-in proxy (the web views take the
// environment's proxy for every host that is not this computer), so nothing
// leaves the machine and every request that would have is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/json.h"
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
    // A frame of another site that tries to open the mail program on its own.
    proxy.route(outside("/mailer"),
                html("<script>location.href = 'mailto:spam@outside.test';"
                     "parent.postMessage('mailer', '*');</script>"));
    LoopbackServer site;
    site.route("/frames",
               html(std::string(kListen) + "<iframe src=\"" + outside("/frame") +
                    "\"></iframe><iframe src=\"" + outside("/mailer") +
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
    ASSERT_TRUE(eventually([&] {
        return has_message(app, "frame") && has_message(app, "redirected") &&
               has_message(app, "mailer");
    }));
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

// A person's click (`count` 1), double-click (2) or triple-click (3) with
// the primary button at a point of window main's web view, as the display
// would deliver them: each press and release, and after the second and
// third press the toolkit's own double- and triple-press events.
void click_main_at(int x, int y, int count = 1) {
    std::vector<GdkEventType> events;
    for (int n = 1; n <= count; ++n) {
        events.push_back(GDK_BUTTON_PRESS);
        if (n == 2) events.push_back(GDK_2BUTTON_PRESS);
        if (n == 3) events.push_back(GDK_3BUTTON_PRESS);
        events.push_back(GDK_BUTTON_RELEASE);
    }
    on_gtk([x, y, count, &events] {
        GtkWidget* view = GTK_WIDGET(webview_of(window_titled("Corvane")));
        GdkWindow* target = gtk_widget_get_window(view);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
        GtkAllocation where;
        gtk_widget_get_allocation(view, &where);
        for (const GdkEventType type : events) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = where.x + x;
            event->button.y = where.y + y;
            event->button.button = 1;
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            // A series goes through the toolkit's queue, as the display's
            // events do: the web view looks ahead in it for the double- or
            // triple-press that follows a press.
            if (count > 1) {
                gdk_event_put(event);
            } else {
                gtk_main_do_event(event);
            }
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
    // Decided before anything was requested: the outside server never hears of it.
    bool unrequested = false;
};

TEST(GtkFrames, EachTopLevelNavigationAsksTheHookOnceAndStaysOnThePage) {
    LoopbackServer proxy;
    proxy.route(outside("/framed"),
                html("<body style=\"margin:0\"><a id=\"top\" target=\"_top\" href=\"" +
                     outside("/top") +
                     "\" style=\"display:block;width:200px;height:100px\">top</a>"
                     "<a id=\"mail\" href=\"mailto:frame@outside.test\">mail</a><script>"
                     "addEventListener('message', e => document.getElementById(e.data).click());"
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
         outside("/link"), false, true},
        {"script", "location.href = '" + outside("/script") + "'", {outside("/script")}, {},
         outside("/script"), false, true},
        {"form post", "document.getElementById('form').submit()", {outside("/form")}, {},
         outside("/form"), false, true},
        {"loopback redirect", "location.href = '/redirect-out'",
         {site.url("/redirect-out"), outside("/redirected")}, {}, outside("/redirected")},
        {"mailto", "document.getElementById('mail').click()", {"mailto:someone@outside.test"}, {},
         "mailto:someone@outside.test"},
        {"frame script clicks _top",
         "document.getElementById('framed').contentWindow.postMessage('top', '*')", {},
         {outside("/top")}, outside("/top")},
        {"real click on _top in a frame", "", {outside("/top")}, {}, outside("/top"), true},
        {"mailto link in a frame",
         "document.getElementById('framed').contentWindow.postMessage('mail', '*')",
         {"mailto:frame@outside.test"}, {}, "mailto:frame@outside.test"},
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
        if (row.unrequested) {
            EXPECT_FALSE(proxied(proxy, row.opened));
        }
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
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_FALSE(proxied(proxy, outside("/again/") + std::to_string(i))) << i;
    }
}

// What the page of window main has under way while a navigation is refused,
// and how each piece ended: requests answered only once the test releases
// the server, a body being streamed, an event stream and an image loading.
constexpr std::string_view kBusyPage = R"(<body style="margin:0">
<a id="link" href="OUTSIDE/clicked" style="display:block;width:200px;height:100px">link</a>
<a id="mail" href="mailto:someone@outside.test">mail</a>
<form id="form" method="post" action="OUTSIDE/posted"><input name="q" value="1"></form>
<script>
window.unloads = 0;
addEventListener('beforeunload', () => { window.unloads += 1; });
// The page's own listener, slow for one address.
navigation.addEventListener('navigate', (event) => {
  if (!event.destination.url.endsWith('/slow')) return;
  const end = Date.now() + 1500;
  while (Date.now() < end) {}
});
window.busy = (round) => {
  const done = window.done = {events: []};
  fetch('/held?fetch=' + round).then(r => r.text()).then(
      text => { done.fetch = text; }, error => { done.fetch = 'failed: ' + error.message; });
  const xhr = new XMLHttpRequest();
  xhr.open('GET', '/held?xhr=' + round);
  xhr.onload = () => { done.xhr = xhr.responseText; };
  xhr.onerror = () => { done.xhr = 'error ' + xhr.status; };
  xhr.send();
  fetch('/stream?round=' + round).then(async (response) => {
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    for (;;) {
      const {done: end, value} = await reader.read();
      if (end) break;
      text += decoder.decode(value);
      done.streaming = text;
    }
    done.stream = text;
  }).catch(error => { done.stream = 'failed: ' + error.message; });
  const source = new EventSource('/events?round=' + round);
  source.onmessage = (event) => {
    done.events.push(event.data);
    if (event.data === 'second') source.close();
  };
  source.onerror = () => done.events.push('error');
  const image = new Image();
  image.onload = () => { done.image = 'load'; };
  image.onerror = () => { done.image = 'error'; };
  image.src = '/image?round=' + round;
};
</script></body>)";

// A 1x1 GIF.
const std::string kGif = [] {
    constexpr unsigned char bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    return std::string(std::begin(bytes), std::end(bytes));
}();

std::string replaced(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

bool seen_round(const LoopbackServer& server, const std::string& round) {
    int count = 0;
    for (const auto& request : server.requests()) {
        count += request.target.ends_with("=" + round) ? 1 : 0;
    }
    return count >= 5;
}

struct RefusedCase {
    std::string name;
    std::string script;  // run in the page; none: a real click on the link
    std::vector<std::string> addresses;  // asked of the hook
    std::vector<std::string> opened;     // handed to the default browser
};

TEST(GtkFrames, ARefusedNavigationLeavesThePageAndWhatItHasUnderWay) {
    LoopbackServer proxy;
    LoopbackServer site;
    site.route("/page", html(replaced(std::string(kBusyPage), "OUTSIDE", kOutside)));
    site.route("/held", held("text/plain", "answered"));
    site.route("/stream", held("text/plain", "-rest", "first"));
    site.route("/events", held("text/event-stream", "data: second\n\n", "data: first\n\n"));
    site.route("/image", held("image/gif", kGif));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    GtkApp app(main_window_policy(browser));
    ASSERT_TRUE(app.load(site.url("/page")));

    const auto opening = [](std::string name, std::string script,
                            std::vector<std::string> addresses) {
        return RefusedCase{std::move(name), std::move(script), addresses, addresses};
    };
    // Ten navigations of the Navigation API in one task: the engine asks
    // about each, and a browser would follow the last only.
    std::string burst;
    std::vector<std::string> burst_addresses;
    for (int i = 0; i < 10; ++i) {
        burst_addresses.push_back(outside("/burst/") + std::to_string(i));
        burst += "navigation.navigate('" + burst_addresses.back() + "').finished.catch(() => {});";
    }
    const std::string data = "data:text/html,<p>data</p>";
    std::vector<RefusedCase> cases = {
        opening("real click on a link", "", {outside("/clicked")}),
        opening("script", "location.href = '" + outside("/script") + "'", {outside("/script")}),
        opening("form post", "document.getElementById('form').submit()", {outside("/posted")}),
        opening("mailto link", "document.getElementById('mail').click()",
                {"mailto:someone@outside.test"}),
        opening("link click() and at once a script",
                "document.getElementById('link').click(); location.href = '" + outside("/then") +
                    "'",
                {outside("/clicked"), outside("/then")}),
        opening("navigate() with the page's own slow listener",
                "navigation.navigate('" + outside("/slow") + "').finished.catch(() => {})",
                {outside("/slow")}),
        {"ten navigate() in one task", burst, burst_addresses, {burst_addresses.back()}},
        {"data: by script", "location.href = '" + data + "'", {data}, {}},
        {"data: by window.open in the same window", "window.open('" + data + "', '_self')",
         {data}, {}},
        {"about:blank by script", "location.href = 'about:blank'", {"about:blank"}, {}},
        {"about:blank by a refresh",
         "const refresh = document.createElement('meta'); refresh.httpEquiv = 'refresh';"
         "refresh.content = '0;url=about:blank'; document.head.append(refresh);",
         {"about:blank"}, {}},
    };
    // The Navigation API's navigate(), again and again on the same page.
    for (int i = 0; i < 10; ++i) {
        const std::string address = outside("/navigate/") + std::to_string(i);
        cases.push_back(opening("navigate() " + std::to_string(i),
                                "navigation.navigate('" + address + "').finished.catch(() => {})",
                                {address}));
    }
    int round = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string name = std::to_string(++round);
        ASSERT_TRUE(app.eval("busy('" + name + "')"));
        ASSERT_TRUE(eventually([&] {
            return seen_round(site, name) &&
                   app.eval("return done.streaming === 'first' && done.events.length === 1")
                           .value_or(false) == true;
        }));
        const auto asked = app.seen().list(&Seen::navigations).size();
        const auto opened = browser.list().size();
        if (row.script.empty()) {
            click_main_at(100, 50);
        } else {
            ASSERT_TRUE(app.eval(row.script));
        }
        // The last address opens after every other one was decided.
        ASSERT_TRUE(eventually([&] {
            return app.seen().list(&Seen::navigations).size() >= asked + row.addresses.size() &&
                   browser.list().size() >= opened + row.opened.size();
        }));
        site.release();

        Json done;
        ASSERT_TRUE(eventually([&] {
            done = app.eval("return done").value_or(nullptr);
            return done.is_object() && done.contains("fetch") && done.contains("xhr") &&
                   done.contains("stream") && done.contains("image") &&
                   done["events"].size() >= 2;
        })) << done.dump();
        EXPECT_EQ(done["fetch"], "answered");
        EXPECT_EQ(done["xhr"], "answered");
        EXPECT_EQ(done["stream"], "first-rest");
        EXPECT_EQ(done["events"], Json::array({"first", "second"}));
        EXPECT_EQ(done["image"], "load");
        EXPECT_EQ(app.eval("return unloads").value_or(nullptr), 0);
        EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked), row.addresses);
        EXPECT_EQ(after(browser.list(), opened), row.opened);
        EXPECT_EQ(shown_address(app), site.url("/page"));
    }
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_TRUE(app.seen().list(&Seen::new_windows).empty());
}

// A window whose hook lets through its own page only (as window browser's
// does), and window main with its own policy: a person's click on a
// `target="_top"` link to about:blank in a frame of another site, a
// navigation that is not announced and requests nothing, is decided up
// front, and the page stays and answers. A frame's own navigations still
// load.
TEST(GtkFrames, AFramesTopLinkToAboutBlankLeavesThePage) {
    LoopbackServer proxy;
    proxy.route(outside("/framed"),
                html("<body style=\"margin:0\"><a target=\"_top\" href=\"about:blank\" "
                     "style=\"display:block;width:200px;height:100px\">blank</a><script>"
                     "parent.postMessage('framed', '*');</script></body>"));
    proxy.route(outside("/next"), announcing("next"));
    LoopbackServer site;
    site.route("/page",
               html(std::string(kListen) +
                    "<body style=\"margin:0\"><iframe id=\"framed\" src=\"" +
                    outside("/framed") +
                    "\" style=\"border:0;width:200px;height:100px;display:block\"></iframe>"
                    "<script>window.kept = 'kept';</script></body>"));
    ProxiedEnvironment environment(proxy);
    const std::string page = site.url("/page");
    AppOptions only_its_page;
    only_its_page.navigation = [page](const url::Url& target) {
        return url::href(target) == page || target.scheme == "corvane-asset";
    };
    DefaultBrowser browser;
    for (auto& [name, options] : {std::pair{"only its page", only_its_page},
                                  std::pair{"window main", main_window_policy(browser)}}) {
        SCOPED_TRACE(name);
        GtkApp app(options);
        ASSERT_TRUE(app.load(page));
        ASSERT_TRUE(eventually([&] { return has_message(app, "framed"); }));
        const auto asked = app.seen().list(&Seen::navigations).size();

        click_main_at(100, 50);
        ASSERT_TRUE(eventually([&] {
            return app.seen().list(&Seen::navigations).size() > asked && !main_is_loading();
        }));
        EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked),
                  std::vector<std::string>{"about:blank"});
        EXPECT_EQ(shown_address(app), page);
        EXPECT_EQ(app.eval("return window.kept").value_or(nullptr), "kept");
        EXPECT_FALSE(any_outside(reported_loads(app)));

        // The frame itself may still go elsewhere.
        ASSERT_TRUE(app.eval("document.getElementById('framed').src = '" + outside("/next") + "'"));
        ASSERT_TRUE(eventually([&] { return has_message(app, "next"); }));
        EXPECT_EQ(app.eval("return window.kept").value_or(nullptr), "kept");
    }
    EXPECT_TRUE(browser.list().empty());
}

// A download link of the page (data:, blob:) leaves the page where it is:
// window main's download hook decides it, the navigation hook is not asked
// (it would refuse a data: address at the top).
TEST(GtkFrames, APagesDownloadLinkIsLeftToTheDownloadHook) {
    LoopbackServer site;
    site.route("/page", html("<a id=\"data\" download=\"data.txt\" href=\"data:text/plain,hi\">"
                             "data</a><a id=\"blob\" download=\"blob.txt\">blob</a>"
                             "<script>window.kept = 'kept';</script>"));
    DefaultBrowser browser;
    AppOptions options = main_window_policy(browser);
    options.download = [](fw::WebView&, fw::DownloadEvent&) { return false; };
    GtkApp app(std::move(options));
    ASSERT_TRUE(app.load(site.url("/page")));
    const auto asked = app.seen().list(&Seen::navigations).size();

    ASSERT_TRUE(app.eval("document.getElementById('data').click()"));
    // One after the other: the engine hands each on in its own time.
    ASSERT_TRUE(eventually([&] { return app.seen().list(&Seen::downloads).size() == 1; }));
    const Json blob = app.eval("const link = document.getElementById('blob');"
                               "link.href = URL.createObjectURL(new Blob(['hi']));"
                               "link.click(); return link.href;")
                          .value_or(nullptr);
    ASSERT_TRUE(blob.is_string());
    ASSERT_TRUE(eventually([&] { return app.seen().list(&Seen::downloads).size() == 2; }));
    EXPECT_EQ(app.seen().list(&Seen::downloads),
              (std::vector<std::string>{"requested data:text/plain,hi",
                                        "requested " + blob.get<std::string>()}));
    EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked), std::vector<std::string>{});
    EXPECT_EQ(app.eval("return window.kept").value_or(nullptr), "kept");
    EXPECT_TRUE(browser.list().empty());
}

// A person's double- or triple-click on an outside link opens it once in
// the default browser, through window main's own opener.
TEST(GtkFrames, ADoubleClickOnAnOutsideLinkOpensItOnce) {
    LoopbackServer proxy;
    LoopbackServer site;
    site.route("/page", html("<body style=\"margin:0\"><a id=\"link\" href=\"" +
                             outside("/") + "\" style=\"display:block;width:200px;"
                             "height:200px\">link</a><script>"
                             "window.clicks = [];"
                             "document.getElementById('link').addEventListener('click',"
                             " (event) => clicks.push(event.detail));"
                             "window.point = (path) => "
                             "{ document.getElementById('link').href = '" + std::string(kOutside) +
                             "' + path; };</script></body>"));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    const shell::LinkOpener once = shell::once_in_a_span(browser.opener());
    AppOptions options;
    options.navigation = [once](const url::Url& target) {
        return shell::redirect_external_navigation(target, once);
    };
    GtkApp app(std::move(options));
    ASSERT_TRUE(app.load(site.url("/page")));

    for (const int clicks : {2, 3}) {
        SCOPED_TRACE(clicks);
        const std::string path = "/clicked-" + std::to_string(clicks);
        ASSERT_TRUE(app.eval("point('" + path + "')"));
        const auto asked = app.seen().list(&Seen::navigations).size();
        const auto opened = browser.list().size();
        ASSERT_TRUE(app.eval("clicks = []"));
        // Each series at a point of its own, or the web view would count
        // it on from the last one.
        click_main_at(100, 50 * clicks, clicks);
        // The page saw the last click of the series; each click it saw is a
        // navigation the hook decides.
        Json seen;
        ASSERT_TRUE(eventually([&] {
            seen = app.eval("return clicks").value_or(nullptr);
            return seen.is_array() && !seen.empty() && seen.back() == clicks &&
                   app.seen().list(&Seen::navigations).size() >= asked + seen.size() &&
                   !main_is_loading();
        })) << seen.dump();
        EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked),
                  std::vector<std::string>(seen.size(), outside(path)));
        EXPECT_EQ(after(browser.list(), opened), std::vector<std::string>{outside(path)});
        EXPECT_EQ(shown_address(app), site.url("/page"));
    }
    EXPECT_TRUE(proxy.requests().empty());
}

// A navigation the page itself cancels never reaches a decision: a frame of
// the same address right after it is a frame like any other.
TEST(GtkFrames, AFrameLoadsTheAddressOfANavigationThePageCancelled) {
    LoopbackServer proxy;
    proxy.route(outside("/cancelled"), announcing("cancelled"));
    LoopbackServer site;
    site.route("/page", html(std::string(kListen) + R"(<script>
navigation.addEventListener('navigate', (event) => {
  if (event.destination.url.endsWith('/cancelled')) event.preventDefault();
});
</script>)"));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    GtkApp app(main_window_policy(browser));
    ASSERT_TRUE(app.load(site.url("/page")));
    const auto asked = app.seen().list(&Seen::navigations).size();

    ASSERT_TRUE(app.eval("location.href = '" + outside("/cancelled") + "'"));
    ASSERT_TRUE(app.eval("const frame = document.createElement('iframe');"
                         "frame.src = '" + outside("/cancelled") + "';"
                         "document.body.append(frame);"));
    ASSERT_TRUE(eventually([&] { return has_message(app, "cancelled"); }));
    EXPECT_EQ(after(app.seen().list(&Seen::navigations), asked), std::vector<std::string>{});
    EXPECT_TRUE(browser.list().empty());
    EXPECT_EQ(shown_address(app), site.url("/page"));
}

// Requests for a new window: an outside page in a frame opens nothing on its
// own, only what a person clicks; the shown page's own requests all reach
// the hook, with or without a click.
TEST(GtkFrames, AFrameOfAnotherSiteOpensAWindowOnlyForAPersonsClick) {
    LoopbackServer proxy;
    proxy.route(outside("/framed"),
                html("<body style=\"margin:0\"><a target=\"_blank\" href=\"" +
                     outside("/clicked") +
                     "\" style=\"display:block;width:200px;height:100px\">new</a><script>"
                     "for (let i = 0; i < 5; ++i) window.open('" + outside("/popup/") +
                     "' + i);"
                     "parent.postMessage('opened', '*');</script></body>"));
    LoopbackServer site;
    site.route("/page", html(std::string(kListen) +
                             "<body style=\"margin:0\"><iframe src=\"" + outside("/framed") +
                             "\" style=\"border:0;width:200px;height:100px;display:block\">"
                             "</iframe><button id=\"later\">later</button><script>"
                             "window.open('" + outside("/on-load") + "');"
                             "document.getElementById('later').onclick = async () => {"
                             "  await fetch('/answer');"
                             "  window.open('" + outside("/after-fetch") + "');"
                             "};</script></body>"));
    site.route("/answer", html("ok"));
    ProxiedEnvironment environment(proxy);
    DefaultBrowser browser;
    GtkApp app(main_window_policy(browser));
    ASSERT_TRUE(app.load(site.url("/page")));
    ASSERT_TRUE(eventually([&] { return has_message(app, "opened"); }));
    // The page's own window.open as it loaded, with no click: one open.
    ASSERT_TRUE(eventually([&] { return !browser.list().empty(); }));
    EXPECT_EQ(browser.list(), std::vector<std::string>{outside("/on-load")});

    // A person clicks the frame's link with a new-window target.
    click_main_at(100, 50);
    ASSERT_TRUE(eventually([&] { return browser.list().size() == 2; }));
    // A person clicks the page's button, which opens after a loopback request.
    const Json where = app.eval("const box = document.getElementById('later')"
                                ".getBoundingClientRect();"
                                "return [box.x + box.width / 2, box.y + box.height / 2];")
                           .value_or(nullptr);
    ASSERT_TRUE(where.is_array()) << where.dump();
    click_main_at(static_cast<int>(where[0].get<double>()),
                  static_cast<int>(where[1].get<double>()));
    ASSERT_TRUE(eventually([&] { return browser.list().size() == 3; }));

    EXPECT_EQ(browser.list(), (std::vector<std::string>{outside("/on-load"), outside("/clicked"),
                                                         outside("/after-fetch")}));
    EXPECT_EQ(app.seen().list(&Seen::new_windows), browser.list());
    EXPECT_EQ(on_gtk([] { return webview_windows(); }), 1);
    for (const auto& request : proxy.requests()) EXPECT_EQ(request.target, outside("/framed"));
}

}  // namespace
}  // namespace corvane::test
