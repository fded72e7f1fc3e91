// The viewer quit API client against a scripted loopback server: the exact
// requests, every kind of answer, and the requests it refuses to send.
#include "viewer/quit_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_headers.h"
#include "support/raw_http_server.h"
#include "support/run_process.h"
#include "viewer/http_client.h"

namespace corvane::viewer {
namespace {

using test::http_reply;
using test::RawHttpServer;
using test::RawReply;

// Goes out in the x-corvane-desktop-quit header; it is separate from the token in the viewer's
// address, which goes into the cookie.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Limit for calls whose scripted answer may be silence, a redirect or a refusal, so that waiting
// for one stays brief.
constexpr std::chrono::milliseconds kShort{300};

// The path and the fragment are there in each address on purpose: a request line that showed
// either would fail the exact comparison.
url::Url viewer_at(std::uint16_t port, std::string_view query = "?token=t0k") {
    return url::parse("http://127.0.0.1:" + std::to_string(port) + "/some/page" +
                      std::string(query) + "#frag")
        .value();
}

// Puts success and failure into one string, so that a table row can expect either. The JSON is
// compared as dumped, with its keys in sorted order: {"ready":true,"keeps_work":0} is expected as
// {"keeps_work":0,"ready":true}.
std::string show(const Result<Json>& answer) {
    return answer ? "ok " + answer->dump() : "error " + answer.error();
}

using test::comparable_headers;
using test::Headers;

// The request's headers without those the client library adds itself.
Headers own_headers(const test::RawRequest& request) {
    Headers own;
    // Callers pass their expected list through comparable_headers too, so both sides of a
    // comparison have the same form.
    for (const auto& header : comparable_headers(request.headers)) {
        if (!test::added_by_client_library(header.first)) own.push_back(header);
    }
    return own;
}

TEST(ViewerQuitApi, SendsTheStatusAndPrepareRequestsExactly) {
    struct Case {
        std::optional<std::vector<std::string>> work_ids;
        std::string request_line;
        std::string body;
    };
    // No list and an empty list are different requests: nullopt asks for the status with a GET,
    // while an empty vector is a prepare POST whose body still holds "work_ids":[]. The ids keep
    // their given order, w-2 before w-1, and quotes in them are escaped.
    const Case cases[] = {
        {std::nullopt, "GET /api/desktop-quit/status HTTP/1.1", ""},
        {std::vector<std::string>{}, "POST /api/desktop-quit/prepare HTTP/1.1",
         R"({"work_ids":[]})"},
        {std::vector<std::string>{"w-2", "w-1", "\"q\""}, "POST /api/desktop-quit/prepare HTTP/1.1",
         R"({"work_ids":["w-2","w-1","\"q\""]})"},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps its record to a single request.
        RawHttpServer server(http_reply(200, "{}"));
        // The first "token" pair counts, decoded; the address's own path,
        // query and fragment are not sent.
        const auto viewer = viewer_at(server.port(), "?a=1&token=p%2Fq%3D&token=second");
        EXPECT_EQ(show(call_viewer_quit_api(c.work_ids, kQuitCallLimit, kToken, viewer)), "ok {}");

        const auto requests = server.requests();
        // Must stop the test on failure, because the next line takes the first element.
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.request_line, c.request_line);
        // The cookie carries the decoded token, p/q= from p%2Fq%3D, and the origin includes the
        // port but no path.
        std::vector<std::pair<std::string, std::string>> expected = {
            {"origin", "http://127.0.0.1:" + std::to_string(server.port())},
            {"cookie", "corvane_history=p/q="},
            {"x-corvane-desktop-quit", std::string(kToken)},
        };
        // These two headers belong to the POST alone; a GET that sent either would fail the
        // comparison. For the empty list the length is 15, the size of {"work_ids":[]}.
        if (c.work_ids) {
            expected.emplace_back("content-type", "application/json");
            expected.emplace_back("Content-Length", std::to_string(c.body.size()));
        }
        EXPECT_EQ(own_headers(request), comparable_headers(expected)) << c.request_line;
        EXPECT_EQ(request.body, c.body);
    }
}

TEST(ViewerQuitApi, TurnsEveryAnswerIntoJsonOrOneText) {
    // Both texts are valid JSON strings, so size alone tells them apart: two quotes and cap - 1
    // letters are one byte too many, two quotes and cap - 2 letters just fit.
    const std::string over_cap = "\"" + std::string(kHttpBodyCap - 1, 'a') + "\"";  // cap + 1
    const std::string at_cap = "\"" + std::string(kHttpBodyCap - 2, 'a') + "\"";
    struct Case {
        const char* what;
        RawReply reply;
        std::string answer;
    };
    // The body is judged before the status: HTML with a 404 is unreadable, not a refusal. Once the
    // body parses, 200 and 201 both pass it on, and a refusal gives its "error" if that is a
    // string, else a fixed sentence. A body that stops after 4 of 40 promised bytes is unreadable,
    // whereas a server that sends nothing at all counts as no answer.
    const Case cases[] = {
        {"ready", http_reply(200, R"({"ready":true,"keeps_work":0})"),
         R"(ok {"keeps_work":0,"ready":true})"},
        {"work listed", http_reply(200, R"({"work":[{"id":"w"}],"pending_requests":0})"),
         R"(ok {"pending_requests":0,"work":[{"id":"w"}]})"},
        {"pending requests", http_reply(201, R"({"work":[],"pending_requests":3})"),
         R"(ok {"pending_requests":3,"work":[]})"},
        {"keeps work", http_reply(200, R"({"ready":true,"keeps_work":2})"),
         R"(ok {"keeps_work":2,"ready":true})"},
        {"empty object", http_reply(200, "{}"), "ok {}"},
        {"an error text", http_reply(503, R"({"error":"Runs are still saving."})"),
         "error Runs are still saving."},
        {"an error object", http_reply(503, R"({"error":{"text":"no"}})"),
         "error Could not prepare to quit."},
        {"refusal without error", http_reply(403, "[]"), "error Could not prepare to quit."},
        {"HTML", http_reply(404, "<h1>Not found</h1>", "text/html"),
         "error The viewer returned an unreadable quit status."},
        {"empty body", http_reply(200, ""),
         "error The viewer returned an unreadable quit status."},
        {"body at the cap", http_reply(200, at_cap), "ok " + at_cap},
        {"body over the cap", http_reply(200, over_cap),
         "error The viewer returned an unreadable quit status."},
        {"body cut off", RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"wo", true},
         "error The viewer returned an unreadable quit status."},
        {"silent", RawReply{"", true},
         "error Could not check running work. Keep Corvane open and try again."},
    };
    for (const auto& c : cases) {
        RawHttpServer server(c.reply);
        EXPECT_EQ(show(call_viewer_quit_api(std::nullopt, kShort, kToken, viewer_at(server.port()))),
                  c.answer)
            << c.what;
    }
}

TEST(ViewerQuitApi, NeitherFollowsRedirectsNorUsesAProxy) {
    // Both side servers would answer with a ready status, so a call that reached either would show
    // up as "ok" as well as in that server's record.
    RawHttpServer elsewhere(http_reply(200, R"({"ready":true})"));
    RawHttpServer proxy(http_reply(200, R"({"ready":true})"));
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Both spellings are set, and the no_proxy variables are removed below, since an exemption
    // there for the loopback address would hide a client that does use a proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, proxy_url.c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    const std::string moved =
        "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/api/desktop-quit/status\r\n";
    RawHttpServer viewer(http_reply(307, R"({"error":"moved"})", "application/json", moved));
    const auto answer = call_viewer_quit_api(std::nullopt, kShort, kToken, viewer_at(viewer.port()));
    // The environment belongs to the whole process, so the variables are cleared straight after
    // the call, before the checks and before later tests run.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);

    EXPECT_EQ(show(answer), "error moved");  // a 3xx is just a refusal with its text
    // Exactly one request also rules out a retry after the redirect.
    EXPECT_EQ(viewer.requests().size(), 1u);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(ViewerQuitApi, NothingListeningIsNoAnswer) {
    std::uint16_t port = 0;
    {
        // The server lives only for this block. Its port number outlives it, which gives the call
        // below a port that was just valid but where nothing listens any more.
        RawHttpServer gone(http_reply(200, "{}"));
        port = gone.port();
    }
    // The text is the same one a silent server leads to, so the caller sees no difference between
    // the two.
    EXPECT_EQ(show(call_viewer_quit_api(std::vector<std::string>{}, kQuitCallLimit, kToken,
                                        viewer_at(port))),
              "error Could not check running work. Keep Corvane open and try again.");
}

TEST(ViewerQuitApi, RefusesATokenThatWouldBreakTheCookieBeforeSendingAnything) {
    RawHttpServer server(http_reply(200, "{}"));
    // The name must be exactly token, in lower case. The value is checked after decoding, so %3B
    // counts as a semicolon and + as a space; commas, tabs, line ends, NUL and DEL are refused as
    // well. In the last query the first pair decides: the good second token does not rescue it.
    for (const char* query : {"", "?Token=t0k", "?tokens=t0k", "?token=a%3Bb", "?token=a%2Cb",
                              "?token=a%20b", "?token=a+b", "?token=a%09b", "?token=a%0D%0AX:%201",
                              "?token=a%00", "?token=a%7F", "?token=%3Bfirst&token=ok"}) {
        EXPECT_EQ(show(call_viewer_quit_api(std::nullopt, kShort, kToken,
                                            viewer_at(server.port(), query))),
                  "error Viewer authorization unavailable")
            << query;
    }
    // The server was up for all the calls, so an empty record shows that the refusal came before
    // any sending.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ReachesOnlyPlainHttpOn127001AndSendsOnlyWholeHeaderLines) {
    RawHttpServer server(http_reply(200, "{}"));
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string address;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case refused[] = {
        {"http://localhost:" + port + "/", {}},
        {"http://127.0.0.2:" + port + "/", {}},
        {"http://[::1]:" + port + "/", {}},
        {"https://127.0.0.1:" + port + "/", {}},
        {"http://user:pw@127.0.0.1:" + port + "/", {}},
        {"http://127.0.0.1:" + port + "/", {{"x-a", "one\r\nx-b: two"}}},
        {"http://127.0.0.1:" + port + "/", {{"x-a", "one\x01"}}},
        {"http://127.0.0.1:" + port + "/", {{"x-a", "\x1f"}}},
        {"http://127.0.0.1:" + port + "/", {{"x-a", "one\x7f"}}},
        {"http://127.0.0.1:" + port + "/", {{"x a", "one"}}},
        {"http://127.0.0.1:" + port + "/", {{"", "one"}}},
    };
    for (const auto& c : refused) {
        HttpRequest request;
        request.url = url::parse(c.address).value();
        request.headers = c.headers;
        const auto response = http_exchange(request);
        // Has to end the test if a response did arrive, because the next line reads the error.
        ASSERT_FALSE(response) << c.address;
        // The kind matters: a mere connection failure must not pass for a refusal.
        EXPECT_EQ(response.error().kind, HttpFailure::Refused) << c.address;
    }
    EXPECT_TRUE(server.requests().empty());

    // Any method, with a body, a header whose value is empty and one holding a tab.
    HttpRequest request;
    request.method = "PUT";
    request.url = url::parse("http://127.0.0.1:" + port + "/x?y=1").value();
    // The tab is the control character that a value may hold; the rows above show 0x01, 0x1f and
    // 0x7f refused.
    request.headers = {{"x-empty", ""}, {"x-b", "2\t3"}};
    // The length is given because a string built from the bare literal would end at the NUL byte
    // and hold one byte, not two.
    request.body = std::string("a\0", 2);
    const auto response = http_exchange(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}");
    // Index 0 is this request, since the refused ones above left no record.
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.request_line, "PUT /x?y=1 HTTP/1.1");
    EXPECT_EQ(seen.body, std::string("a\0", 2));
    EXPECT_EQ(own_headers(seen),
              comparable_headers({{"x-empty", ""}, {"x-b", "2\t3"}, {"Content-Length", "2"}}));
}

TEST(HttpClient, AClientCarriesNothingOfOneExchangeIntoTheNext) {
    RawHttpServer server(http_reply(200, "{}"));
    auto client = HttpClient::make();
    ASSERT_TRUE(client);
    HttpRequest post;
    post.method = "POST";
    post.url = url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/a").value();
    post.headers = {{"x-secret", "s"}, {"content-type", "application/json"}};
    post.body = "{}";
    HttpRequest get;
    get.url = url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/b").value();
    get.headers = {{"cookie", "c=1"}};
    // The order tests both changes on one client: from a POST to a GET, where the body and its
    // headers must vanish, and back to a POST, where they must return in full.
    for (const auto* request : {&post, &get, &post}) {
        const auto response = client->exchange(*request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "{}");
    }
    const auto seen = server.requests();
    // Guards the indexing below.
    ASSERT_EQ(seen.size(), 3u);
    // The method was not set on this request, so GET is the default, and it must hold again after
    // a POST.
    EXPECT_EQ(seen[1].request_line, "GET /b HTTP/1.1");
    // Neither x-secret nor content-type may be left over from the first exchange.
    EXPECT_EQ(own_headers(seen[1]), comparable_headers({{"cookie", "c=1"}}));
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].request_line, "POST /a HTTP/1.1");
    // The cookie of the GET must be gone in turn.
    EXPECT_EQ(own_headers(seen[2]), comparable_headers({{"x-secret", "s"},
                                                {"content-type", "application/json"},
                                                {"Content-Length", "2"}}));
    EXPECT_EQ(seen[2].body, "{}");
}

TEST(ViewerQuitApi, ReadsTheAnswerKeysByTheirExactTypes) {
    struct Case {
        const char* answer;
        bool idle, ready, keeps;
    };
    // Idle needs an empty array and the integer 0: 0.0, -0 and "0" do not count. Ready needs the
    // boolean true, not the string. Keeping work needs ready as well as an integer above zero, so
    // a count of 2 with ready false gives false, while a bad count such as 2.0 or -2 leaves ready
    // itself true.
    const Case cases[] = {
        {R"({"work":[],"pending_requests":0})", true, false, false},
        {R"({"work":[],"pending_requests":0.0})", false, false, false},
        {R"({"work":[],"pending_requests":-0})", false, false, false},
        {R"({"work":[],"pending_requests":"0"})", false, false, false},
        {R"({"work":["w"],"pending_requests":0})", false, false, false},
        {R"({"work":{},"pending_requests":0})", false, false, false},
        {R"({"pending_requests":0})", false, false, false},
        {R"({"ready":true,"keeps_work":2})", false, true, true},
        {R"({"ready":true,"keeps_work":0})", false, true, false},
        {R"({"ready":true,"keeps_work":2.0})", false, true, false},
        {R"({"ready":true,"keeps_work":-2})", false, true, false},
        {R"({"ready":true,"keeps_work":true})", false, true, false},
        {R"({"ready":"true","keeps_work":2})", false, false, false},
        {R"({"ready":false,"keeps_work":2})", false, false, false},
        {R"([])", false, false, false},
    };
    // All three functions read each answer, so a status answer is also shown not to pass as a
    // prepare answer, and an array gives false throughout.
    for (const auto& c : cases) {
        const Json answer = json::parse(c.answer).value();
        EXPECT_EQ(status_is_idle(answer), c.idle) << c.answer;
        EXPECT_EQ(prepare_is_ready(answer), c.ready) << c.answer;
        EXPECT_EQ(prepare_keeps_work(answer), c.keeps) << c.answer;
    }
}

}  // namespace
}  // namespace corvane::viewer

namespace corvane::viewer {
namespace {

// The client's exchanges load no TLS, LDAP or SSH library into the process
// (none is needed for plain HTTP on the loopback address).
TEST(HttpClient, AnExchangeLoadsNoTlsLdapOrSshLibrary) {
    RawHttpServer server(http_reply(200, "{}"));
    HttpRequest request;
    request.url = url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/").value();
    // Must run before the lookup, so that a library loaded only on first use would be seen too.
    ASSERT_TRUE(http_exchange(request));

    const auto loaded = test::mapped_lines_naming(
        "self", {"libcurl", "libgnutls", "libssl", "libcrypto", "libldap", "libssh", "libproxy"});
    // The message is built only on failure, when the list has an element, so front() is not called
    // on an empty list.
    EXPECT_TRUE(loaded.empty()) << loaded.front();
}

}  // namespace
}  // namespace corvane::viewer
