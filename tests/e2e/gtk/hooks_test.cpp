// The window's hooks on the real GTK backend: navigations, page loads,
// requests for new windows and downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "gtk_harness.h"
#include "loopback_server.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// The page loads after the first `skip` ones, as "started <url>" / "finished <url>".
std::vector<std::string> loads_after(GtkApp& app, std::size_t skip) {
    std::vector<std::string> out;
    const auto loads = app.seen().load_list();
    for (std::size_t i = skip; i < loads.size(); ++i) {
        out.push_back((loads[i].event == fw::PageLoadEvent::Started ? "started " : "finished ") +
                      loads[i].url);
    }
    return out;
}

int requests_for(const LoopbackServer& server, const std::string& target) {
    int count = 0;
    for (const auto& request : server.requests()) count += request.target == target ? 1 : 0;
    return count;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The refused link is clicked first and the allowed one second, so the final list of loads would
// show any trace the refusal left behind.
TEST(GtkWindowHooks, TheNavigationHookDecidesEachNavigationOfThePage) {
    LoopbackServer server;
    server.route("/start", html("<a id=\"next\" href=\"/next\">on</a>"
                                "<a id=\"refused\" href=\"/refused\">off</a>"));
    server.route("/next", html("<p>next</p>"));
    server.route("/refused", html("<p>refused</p>"));
    AppOptions options;
    options.navigation = [](const url::Url& target) { return url::pathname(target) != "/refused"; };
    GtkApp app(std::move(options));
    ASSERT_TRUE(app.load(server.url("/start")));
    // Taken once /start has finished, so its own loads stay out of the comparison.
    const std::size_t before = app.seen().load_list().size();

    ASSERT_TRUE(app.eval("document.getElementById('refused').click()"));
    // The harness records a navigation before it asks the hook, so this shows that the question
    // came, not yet that the refusal took effect.
    ASSERT_TRUE(eventually(
        [&] { return contains(app.seen().list(&Seen::navigations), server.url("/refused")); }));
    // The refused request may have reached the server once, never more.
    EXPECT_LE(requests_for(server, "/refused"), 1);

    ASSERT_TRUE(app.eval("document.getElementById('next').click()"));
    // Waits for at least two entries and leaves the exact list to the check below: a stray third
    // entry then shows up as a mismatch, not as a timeout.
    ASSERT_TRUE(eventually([&] { return loads_after(app, before).size() >= 2; }));
    // The refused navigation left no trace; the load reports the new address from its start.
    EXPECT_EQ(loads_after(app, before),
              (std::vector<std::string>{"started " + server.url("/next"),
                                        "finished " + server.url("/next")}));
    EXPECT_EQ(shown_address(app), server.url("/next"));
}

TEST(GtkWindowHooks, AFailedNavigationKeepsTheOldPageAndReportsNoFinishedLoad) {
    LoopbackServer server;
    server.route("/start", html("<p>the old page</p>"));
    server.route("/next", html("<p>next</p>"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/start")));
    const std::size_t before = app.seen().load_list().size();

    // The load must begin and then fail to connect, which is why the port has to be a closed one.
    const std::string gone = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
    ASSERT_TRUE(app.app().webview("main")->navigate(url::parse(gone).value()));
    // Both parts are needed. Before the load begins the view is not loading either, so the
    // recorded start has to come first; the end of loading then stands in for the missing finished
    // entry.
    ASSERT_TRUE(eventually([&] {
        return !loads_after(app, before).empty() && !on_gtk([] {
            return webkit_web_view_is_loading(webview_of(window_titled("Corvane"))) != FALSE;
        });
    }));
    EXPECT_EQ(loads_after(app, before), (std::vector<std::string>{"started " + gone}));
    EXPECT_EQ(shown_address(app), server.url("/start"));
    // A script that fails gives null here, which does not equal the text, so it fails the check
    // rather than throwing.
    EXPECT_EQ(app.eval("return document.body.textContent").value_or(nullptr), "the old page");

    // The next navigation reports as usual.
    EXPECT_TRUE(app.load(server.url("/next")));
}

// The core opens a window itself when the hook allows one; the engine's
// request never opens one of its own.
TEST(GtkWindowHooks, RequestsForNewWindowsAskTheNewWindowHook) {
    // Each answer gets a new server and application, so counts start from zero. The server is
    // declared first and therefore outlives the application that loads from it.
    for (const auto answer : {fw::NewWindowAnswer::Deny, fw::NewWindowAnswer::Allow}) {
        SCOPED_TRACE(answer == fw::NewWindowAnswer::Deny ? "deny" : "allow");
        LoopbackServer server;
        server.route("/links", html("<a id=\"blank\" target=\"_blank\" href=\"/blank\">new</a>"));
        server.route("/blank", html("<p>blank</p>"));
        server.route("/opened", html("<p>opened</p>"));
        AppOptions options;
        options.new_window = [answer](const url::Url&, const fw::NewWindowFeatures&) {
            return answer;
        };
        GtkApp app(std::move(options));
        ASSERT_TRUE(app.load(server.url("/links")));

        // A link with a _blank target and a window.open() call are two ways to ask for a window;
        // both must reach the hook, in this order, with their relative addresses resolved.
        ASSERT_TRUE(app.eval("document.getElementById('blank').click()"));
        ASSERT_TRUE(app.eval("window.open('/opened')"));
        ASSERT_TRUE(eventually([&] { return app.seen().list(&Seen::new_windows).size() == 2; }));
        EXPECT_EQ(app.seen().list(&Seen::new_windows),
                  (std::vector<std::string>{server.url("/blank"), server.url("/opened")}));

        const int expected = answer == fw::NewWindowAnswer::Allow ? 3 : 1;
        if (answer == fw::NewWindowAnswer::Allow) {
            // Allowed windows load on their own time, so the counts below wait for their requests.
            // A refusal has no such event to wait for.
            ASSERT_TRUE(eventually([&] {
                return requests_for(server, "/blank") > 0 && requests_for(server, "/opened") > 0;
            }));
        }
        EXPECT_EQ(on_gtk([] { return webview_windows(); }), expected);
        // Exactly one request per allowed address: two would mean the engine had opened a window
        // beside the core's.
        EXPECT_EQ(requests_for(server, "/blank"), expected == 3 ? 1 : 0);
        EXPECT_EQ(requests_for(server, "/opened"), expected == 3 ? 1 : 0);
    }
}

bool file_named_anywhere(const fs::path& root, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == name) return true;
    }
    return false;
}

TEST(GtkWindowHooks, ADownloadStartsOnlyWhenTheDownloadHookLetsIt) {
    LoopbackServer server;
    server.route("/start", html("<a id=\"file\" href=\"/report\">report</a>"));
    // The attachment header makes the engine download the response instead of showing it, and its
    // file name is the one the hook is offered later.
    server.route("/report",
                 typed("text/plain", "the contents",
                       {{"Content-Disposition", "attachment; filename=\"report.txt\""}}));
    const std::string report = server.url("/report");
    const fs::path chosen = user_folders() / "home" / "chosen" / "kept.txt";

    {
        // Without a download hook the harness refuses. The block ends this application before the
        // next starts: both windows carry the title by which eval() finds its page, so two at once
        // could be mixed up.
        GtkApp refusing;
        ASSERT_TRUE(refusing.load(server.url("/start")));
        ASSERT_TRUE(refusing.eval("document.getElementById('file').click()"));
        ASSERT_TRUE(eventually([&] { return !refusing.seen().list(&Seen::downloads).empty(); }));
        EXPECT_EQ(refusing.seen().list(&Seen::downloads),
                  (std::vector<std::string>{"requested " + report}));
        EXPECT_FALSE(file_named_anywhere(user_folders(), "report.txt"));
        EXPECT_EQ(shown_address(refusing), server.url("/start"));
    }

    AppOptions options;
    // Called twice, for the request and for the finish. Changing destination in the request's
    // event is how the file gets its new place; the finish passes through and just returns true.
    options.download = [chosen](fw::WebView&, fw::DownloadEvent& event) {
        if (auto* requested = std::get_if<fw::DownloadRequested>(&event)) {
            EXPECT_EQ(requested->destination.filename(), "report.txt");
            requested->destination = chosen;
        }
        return true;
    };
    fs::create_directories(chosen.parent_path());
    fs::remove(chosen);  // a run before this one in the same process kept it
    GtkApp allowing(std::move(options));
    ASSERT_TRUE(allowing.load(server.url("/start")));
    ASSERT_TRUE(allowing.eval("document.getElementById('file').click()"));
    ASSERT_TRUE(eventually([&] { return allowing.seen().list(&Seen::downloads).size() == 2; }));
    EXPECT_EQ(allowing.seen().list(&Seen::downloads),
              (std::vector<std::string>{"requested " + report,
                                        "finished " + report + " ok " + chosen.string()}));
    std::ostringstream contents;
    contents << std::ifstream(chosen).rdbuf();
    EXPECT_EQ(contents.str(), "the contents");
}

// The page's own dialog shown now, as a person sees it: its title and the
// text field of a prompt (none when no dialog shows).
GtkDialog* shown_page_dialog() {
    // Stops at the first visible message dialog. The visibility test passes over dialogs that are
    // hidden but not yet destroyed. Call it on the GTK thread and use the result within the same
    // task.
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = windows; item && !found; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) {
            found = GTK_DIALOG(widget);
        }
    }
    g_list_free(windows);
    return found;
}

// Waits for the page's dialog and gives its title; none when none shows.
std::optional<std::string> title_of_page_dialog_once_shown() {
    // The text is copied on the GTK thread, in the task that found the dialog; the dialog itself
    // could be gone by the next task. Writing to a local by reference works since on_gtk() waits
    // for its task.
    std::string title;
    const bool shown = eventually([&] {
        return on_gtk([&] {
            GtkDialog* dialog = shown_page_dialog();
            if (dialog) title = gtk_window_get_title(GTK_WINDOW(dialog));
            return dialog != nullptr;
        });
    });
    if (!shown) return std::nullopt;
    return title;
}

GtkEntry* entry_of(GtkDialog* dialog) {
    // Searches the direct children of the message area, and gives null for a dialog without a text
    // field, such as an alert.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkEntry* entry = nullptr;
    for (GList* item = children; item; item = item->next) {
        if (GTK_IS_ENTRY(item->data)) entry = GTK_ENTRY(item->data);
    }
    g_list_free(children);
    return entry;
}

struct DialogCase {
    const char* script;
    const char* typed;  // into a prompt's field before the answer; none: left as it is
    int response;       // the button the person presses
    Json result;        // what the page gets
};

// A page's alert, confirm and prompt show as the window's own dialogs,
// titled with the page's origin (never the query of its address), and the
// page gets the person's answer.
TEST(GtkPageDialogs, ADialogNamesThePagesOriginAndGivesThePageTheAnswer) {
    LoopbackServer server;
    server.route("/page", html("<p>page</p>"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/page?token=secret-token")));
    // The address without path or query. Comparing the title for equality also proves that the
    // token stays out of it.
    const std::string origin = server.url("");

    // An alert returns undefined, which the harness turns into null; a cancelled prompt returns
    // null itself, even after text was typed. Closing a confirm counts as a refusal.
    const DialogCase cases[] = {
        {"return alert('hello')", nullptr, GTK_RESPONSE_OK, nullptr},
        {"return confirm('sure?')", nullptr, GTK_RESPONSE_OK, true},
        {"return confirm('sure?')", nullptr, GTK_RESPONSE_CANCEL, false},
        {"return prompt('name?', 'given')", nullptr, GTK_RESPONSE_OK, "given"},
        {"return prompt('name?', 'given')", "typed", GTK_RESPONSE_OK, "typed"},
        {"return prompt('name?', 'given')", "typed", GTK_RESPONSE_CANCEL, nullptr},
        // Closed by the window manager's close button.
        {"return confirm('sure?')", nullptr, GTK_RESPONSE_DELETE_EVENT, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.script) + " " + std::to_string(row.response));
        // eval() returns once the script does, and the script waits for the dialog. It therefore
        // needs a thread of its own, while this one finds and answers the dialog.
        auto answered = std::async(std::launch::async, [&] { return app.eval(row.script); });
        const auto title = title_of_page_dialog_once_shown();
        ASSERT_TRUE(title);
        EXPECT_EQ(*title, origin);
        on_gtk([&] {
            GtkDialog* dialog = shown_page_dialog();
            if (row.typed) gtk_entry_set_text(entry_of(dialog), row.typed);
            gtk_dialog_response(dialog, row.response);
        });
        const auto result = answered.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, row.result);
        // The dialog must be gone before the next row, whose wait would otherwise find this one.
        EXPECT_FALSE(on_gtk([] { return shown_page_dialog() != nullptr; }));
    }
}

// The question before a page is left is the window's own dialog too:
// staying keeps the page, leaving goes on.
TEST(GtkPageDialogs, TheQuestionBeforeLeavingNamesThePagesOriginAndIsObeyed) {
    LoopbackServer server;
    server.route("/page", html("<script>addEventListener('beforeunload', (event) => {"
                               "  event.preventDefault(); event.returnValue = 'unsaved'; });"
                               "</script>"));
    server.route("/next", html("<p>next</p>"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/page?token=secret-token")));
    // Staying comes first, because leaving would take away the page that asks. The second round
    // also shows that the page's handler survived the first.
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        SCOPED_TRACE(response);
        // The timer lets eval() finish before the navigation starts. Setting the address directly
        // could leave the script's answer waiting behind the question.
        ASSERT_TRUE(app.eval("setTimeout(() => { location.href = '/next'; }, 0)"));
        const auto title = title_of_page_dialog_once_shown();
        ASSERT_TRUE(title);
        EXPECT_EQ(*title, server.url(""));
        on_gtk([&] { gtk_dialog_response(shown_page_dialog(), response); });
        const std::string expected =
            server.url(response == GTK_RESPONSE_OK ? "/next" : "/page?token=secret-token");
        ASSERT_TRUE(eventually([&] { return shown_address(app) == expected; }))
            << shown_address(app);
    }
}

}  // namespace
}  // namespace corvane::test
