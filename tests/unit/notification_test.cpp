/*
 * Follows a notification from JSON text to the finished toast. The first tests cover how a text
 * member is cleaned and cut and how a request is built from parsed JSON; the next ones cover XML
 * escaping, the launch address and the toast document. Texts are cleaned when a request is parsed
 * and escaped only when the XML is made. The last test drives notification_outcome from raw input
 * to its line and exit code, with lambdas as posters, so that no toast is shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "app/notification.h"
#include "shell/notification_mode.h"

namespace corvane::shell {
namespace {

// A parse failure is recorded but does not stop the test; the caller then gets a default Json.
// ASSERT cannot be used here, since the function returns a value.
Json parsed(std::string_view text) {
    const std::optional<Json> value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(NotificationText, CleansAndCutsInCharacters) {
    // Four characters of one, two, three and four bytes.
    const std::string mixed = "a\u00e9\u20ac\U0001F600";
    struct Case {
        std::string json;
        std::size_t limit;
        std::string expected;
    };
    // Cleaning comes before cutting: 250 rounds of x and tab leave 250 letters, cut to 200, where
    // cutting first would leave 100. The mixed text has 62 rounds of 4 characters plus 2, so 250;
    // the limit of 200 keeps 50 whole rounds, which are 500 bytes.
    const Case cases[] = {
        {R"({"t":"abc"})", 2, "ab"},
        {R"({"t":"abc"})", 3, "abc"},
        {R"({"t":5})", 10, ""},
        {R"({"t":null})", 10, ""},
        {R"({"t":["abc"]})", 10, ""},
        {R"({"other":"abc"})", 10, ""},
        {R"(["t","abc"])", 10, ""},
        {R"("abc")", 10, ""},
        // Every control but the line feed goes: C0, DEL and C1; U+00A0 is not one.
        {R"({"t":"a\u0000b\u0007c\u000bd\u001fe\u007ff\u0085g\u009fh\u00a0i"})", 100,
         "abcdefgh\u00a0i"},
        {R"({"t":"one\r\ntwo\tthree\n"})", 100, "one\ntwothree\n"},
        // Dropped characters do not count toward the limit.
        {R"({"t":"\u0001\u0002\r\tabc"})", 2, "ab"},
        {"{\"t\":\"" + repeated("x\\t", 250) + "\"}", 200, repeated("x", 200)},
        // The limit counts scalar values, not bytes.
        {"{\"t\":\"" + repeated(mixed, 62) + "a\u00e9\"}", 200, repeated(mixed, 50)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::read_notification_text(parsed(c.json), "t", c.limit), c.expected) << c.json;
    }
}

TEST(NotificationRequest, ReadsEveryMember) {
    const auto request = app::parse_notification_request(parsed(R"({
        "title": "  Build\tdone ",
        "subtitle": "Project",
        "body": "line 1\r\nline 2",
        "place": "/?session=abc",
        "background_only": true,
        "wait_seconds": 30,
        "extra": {"a": 1}
    })"));
    // The members wait_seconds and extra do not stop the request from being accepted.
    ASSERT_TRUE(request.has_value());
    // The tab is dropped, not turned into a space, and the outer spaces stay: a title is not
    // trimmed.
    EXPECT_EQ(request->title, "  Builddone ");
    EXPECT_EQ(request->subtitle, "Project");
    EXPECT_EQ(request->body, "line 1\nline 2");
    EXPECT_EQ(request->place, "/?session=abc");
    EXPECT_TRUE(request->background_only);
}

TEST(NotificationRequest, LimitsPerMember) {
    // Each text is longer than its limit: title and subtitle keep 200 characters, the body 600.
    // The place has 2 + 2100 characters, of which 2 + 2046 are left.
    const auto request = app::parse_notification_request(Json{
        {"title", std::string(250, 'T')},
        {"subtitle", std::string(250, 'S')},
        {"body", std::string(700, 'B')},
        {"place", "/?" + std::string(2100, 'p')},
    });
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->title, std::string(200, 'T'));
    EXPECT_EQ(request->subtitle, std::string(200, 'S'));
    EXPECT_EQ(request->body, std::string(600, 'B'));
    // An oversized place is cut to 2048 characters, then checked.
    EXPECT_EQ(request->place, "/?" + std::string(2046, 'p'));
}

TEST(NotificationRequest, NoRequestWithoutATitle) {
    // After cleaning, something other than whitespace must remain in the title, and Unicode spaces
    // such as U+3000 count as whitespace. An array around a good object is refused as well.
    const char* const cases[] = {
        R"({})",
        R"({"title":""})",
        R"({"title":" \t  \t"})",
        R"({"title":"\u3000\u00a0\u2028\n"})",
        R"({"title":"\u0001\u0002"})",
        R"({"title":42,"body":"text"})",
        R"({"title":null})",
        R"({"subtitle":"s","body":"b"})",
        R"([{"title":"t"}])",
        R"("title")",
        R"(null)",
        R"(42)",
    };
    for (const char* c : cases) {
        EXPECT_FALSE(app::parse_notification_request(parsed(c)).has_value()) << c;
    }
}

TEST(NotificationRequest, PlaceAndBackgroundOnly) {
    struct Case {
        std::string extra;  // members added after the title
        std::optional<std::string> place;
        bool background_only;
    };
    // A place or background_only that cannot be used is dropped on its own: the request survives,
    // without a place or with false. Only a JSON true sets the flag; the text "true" and the
    // number 1 do not.
    const Case cases[] = {
        {"", std::nullopt, false},
        {R"("place":"/?session=abc&x=1#top")", "/?session=abc&x=1#top", false},
        {R"("place":"/?")", "/?", false},
        {R"("place":"")", std::nullopt, false},
        {R"("place":"/?a b")", std::nullopt, false},
        {R"("place":"/?a\\b")", std::nullopt, false},
        {R"("place":"/session=abc")", std::nullopt, false},
        {R"("place":"?session=abc")", std::nullopt, false},
        {R"("place":7)", std::nullopt, false},
        // Cleaning comes before the check: the removed control does not refuse it.
        {R"("place":"/?a\u0001b")", "/?ab", false},
        {R"("background_only":true)", std::nullopt, true},
        {R"("background_only":false)", std::nullopt, false},
        {R"("background_only":"true")", std::nullopt, false},
        {R"("background_only":1)", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The comma is added only when a member follows it, because a trailing comma would make
        // the text invalid JSON.
        const std::string text = R"({"title":"t")" + (c.extra.empty() ? "" : "," + c.extra) + "}";
        const auto request = app::parse_notification_request(parsed(text));
        ASSERT_TRUE(request.has_value()) << text;
        EXPECT_EQ(request->place, c.place) << text;
        EXPECT_EQ(request->background_only, c.background_only) << text;
    }
}

TEST(EscapeXml, ReplacesTheFiveCharacters) {
    // Entities already in the input get no special treatment: the ampersand of &amp; is escaped
    // again, so a text must be escaped exactly once.
    const std::pair<std::string, std::string> cases[] = {
        {R"(&<>"')", "&amp;&lt;&gt;&quot;&apos;"},
        {"&amp;", "&amp;amp;"},
        {"plain \u00e9 text\n", "plain \u00e9 text\n"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(app::escape_xml(input), expected) << input;
}

TEST(ToastLaunchAddress, CarriesOnlyAValidPlace) {
    struct Case {
        std::optional<std::string> place;
        std::string expected;
    };
    // The place is percent-encoded byte by byte: the accented letter is two bytes in UTF-8 and
    // becomes %C3%A9. Asterisk, hyphen, dot and underscore stay as they are, while the tilde
    // becomes %7E.
    const Case cases[] = {
        {std::nullopt, "corvane://open"},
        {"/?session=abc&x=1", "corvane://open?place=%2F%3Fsession%3Dabc%26x%3D1"},
        {"/?q=\u00e9*-._~", "corvane://open?place=%2F%3Fq%3D%C3%A9*-._%7E"},
        // A request made by hand is checked again.
        {"/?a b", "corvane://open"},
        {"/?a\\b", "corvane://open"},
        {"session=abc", "corvane://open"},
        {"", "corvane://open"},
    };
    for (const auto& c : cases) {
        // Filling in the request directly skips the check made while parsing, so a bad place gets
        // as far as toast_launch_address. It then yields the bare address, not an error.
        app::NotificationRequest request;
        request.title = "t";
        request.place = c.place;
        EXPECT_EQ(app::toast_launch_address(request), c.expected) << c.place.value_or("(none)");
    }
}

TEST(ToastXml, ExactDocuments) {
    // The fixed pieces frame the variable ones in the order head, launch address, binding, texts,
    // tail. Whole strings are compared, so attribute order and spacing count.
    const std::string head = R"(<toast activationType="protocol" launch=")";
    const std::string binding = R"("><visual><binding template="ToastGeneric">)";
    const std::string tail = "</binding></visual></toast>";
    struct Case {
        std::string title, subtitle, body;
        std::optional<std::string> place;
        std::string launch;
        std::string texts;
    };
    // An empty subtitle and a body of whitespace alone give no text element, but a text that is
    // shown keeps its outer spaces.
    const Case cases[] = {
        {"Build done", "", "", {}, "corvane://open", "<text>Build done</text>"},
        {"  Lead", "", " \n\t ", {}, "corvane://open", "<text>  Lead</text>"},
        {"T", "", "b", {}, "corvane://open", "<text>T</text><text>b</text>"},
        {"a<b>", "\"q\" & 'a'", "x\ny ", {}, "corvane://open",
         "<text>a&lt;b&gt;</text><text>&quot;q&quot; &amp; &apos;a&apos;</text><text>x\ny </text>"},
        {"T", "", "", "/?s=1&t=2", "corvane://open?place=%2F%3Fs%3D1%26t%3D2", "<text>T</text>"},
    };
    for (const auto& c : cases) {
        app::NotificationRequest request;
        request.title = c.title;
        request.subtitle = c.subtitle;
        request.body = c.body;
        request.place = c.place;
        EXPECT_EQ(app::toast_xml(request), head + c.launch + binding + c.texts + tail) << c.title;
    }
    // The launch address is escaped like the texts.
    app::ToastContent content;
    // The rows above cannot show this: the ampersand in their place has become %26 before the XML
    // is built.
    content.launch_address = "a&b\"c";
    content.title = "T";
    EXPECT_EQ(app::toast_xml(content),
              head + "a&amp;b&quot;c" + binding + "<text>T</text>" + tail);
}

TEST(NotificationOutcome, PostsTheParsedRequestAndReportsTheResult) {
    std::vector<app::NotificationRequest> posted;
    const app::ToastPoster accept = [&](const app::NotificationRequest& request) -> Status {
        posted.push_back(request);
        return {};
    };
    // The space and line feed after the object are accepted. In the raw string \t is a JSON
    // escape, so the body holds a real tab once parsed, and cleaning drops it.
    const auto ok = notification_outcome(R"({"title":"Hi","body":"b\tc"} )" "\n", accept);
    EXPECT_EQ(ok.line, "posted");
    EXPECT_EQ(ok.exit_code, 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "Hi");
    EXPECT_EQ(posted[0].body, "bc");

    const app::ToastPoster refuse = [](const app::NotificationRequest&) -> Status {
        return fail("no-toast");
    };
    const auto failed = notification_outcome(R"({"title":"Hi"})", refuse);
    // The poster's error text follows the word "failed", and exit code 3 sets a refused toast
    // apart from bad input, which gives 2.
    EXPECT_EQ(failed.line, "failed no-toast");
    EXPECT_EQ(failed.exit_code, 3);

    // The stray x spoils the input as a whole, although the object before it would do by itself.
    const auto bad = notification_outcome(R"({"title":"Hi"} x)", accept);
    EXPECT_EQ(bad.line, "failed input");
    EXPECT_EQ(bad.exit_code, 2);
    // Still the one request from the first call: the accepting poster was not called for the bad
    // input.
    EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace corvane::shell
