// Values written into scripts, and the route script run in Node.js against a
// stand-in page: the path reaches the page as data, whatever it holds.
#include "shell/menubar.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "support/run_process.h"

namespace corvane::shell {
namespace {

// Each text is checked twice: against the exact literal expected, then by parsing that literal as
// JSON to get the text back. The first pins the choice of escapes, the second shows that nothing
// is lost.
TEST(ScriptStringLiteral, PlainAsciiThatReadsBackAsTheSameText) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // Characters beyond U+FFFF need two escapes. For U+1F426, subtracting 0x10000 leaves 0xF426;
    // its top bits 0x3D give d83d and its low ten bits 0x026 give dc26.
    const Case cases[] = {
        {"/", R"("/")"},
        {"/?session=a b", R"("/?session=a b")"},
        {R"(/"+alert(1)+")", R"("/\"+alert(1)+\"")"},
        {"/\\", R"("/\\")"},
        {"/</script>&", R"("/\u003c/script\u003e\u0026")"},
        {"/\n\r\t\x01\x7f", R"("/\u000a\u000d\u0009\u0001\u007f")"},
        {"/\u00e9\u2028\u2029", R"("/\u00e9\u2028\u2029")"},
        {"/\U0001F426", R"("/\ud83d\udc26")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        const auto literal = script_string_literal(c.text);
        ASSERT_TRUE(literal) << c.text;
        EXPECT_EQ(*literal, c.literal);
        // JSON reads it back as the very same text.
        const auto back = json::parse(*literal);
        ASSERT_TRUE(back && back->is_string()) << *literal;
        EXPECT_EQ(back->get<std::string>(), c.text);
    }
    // Malformed UTF-8 yields no literal at all, not one with replacement characters: 0xff can't
    // occur in UTF-8, and ed a0 80 would decode to U+D800.
    EXPECT_FALSE(script_string_literal("/\xff"));
    EXPECT_FALSE(script_string_literal("/\xed\xa0\x80"));  // a surrogate
}

// Runs the route script for `path` in Node.js with a stand-in window, with or
// without applyRouteFromUrl, and gives what the page saw as JSON.
Json run_route_script(const std::string& path, bool page_routes) {
    static const char* harness = R"JS(
        const log = [];
        class PopStateEvent { constructor(type, init) { this.type = type; this.init = init; } }
        const window = {
            history: { pushState(state, title, url) { log.push(["pushState", state, title, url]); } },
            dispatchEvent(event) {
                log.push(["dispatch", event.constructor.name, event.type, event.init || null]);
            },
            location: {},
        };
        Object.defineProperty(window.location, "href", {
            set(value) { log.push(["href", value]); },
        });
        if (process.argv[1] === "routes") window.applyRouteFromUrl = () => {};
        let script = "";
        process.stdin.on("data", (d) => { script += d; });
        process.stdin.on("end", () => {
            new Function("window", "PopStateEvent", script)(window, PopStateEvent);
            log.push(["pwned", globalThis.pwned === undefined ? null : globalThis.pwned]);
            process.stdout.write(JSON.stringify(log));
        });
    )JS";
    const auto script = route_script(path);
    EXPECT_TRUE(script) << path;
    // A null result can't equal the arrays the caller expects, so a failure here fails the
    // comparison too.
    if (!script) return nullptr;
    const auto run =
        test::run_program("node", {"-e", harness, page_routes ? "routes" : "plain"}, {}, *script);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return json::parse(run.out).value_or(nullptr);
}

// Several paths try to end the string literal and set globalThis.pwned, which would put a number
// where null is expected. In the backslash case, escaping only the quote would turn \" into \\",
// where the quote closes the string.
TEST(RouteScript, RoutesInPlaceOrLoadsAndNeverRunsThePath) {
    const std::string paths[] = {
        "/",
        "/?session=abc",
        R"(/?x="+(globalThis.pwned=1)+")",
        R"(/?x=')+(globalThis.pwned=2)+(')",
        "/?x=</script><script>globalThis.pwned=3</script>",
        "/?x=\u2028globalThis.pwned=4//",
        "/?x=\\\"+(globalThis.pwned=5)//",
        "/?bird=\U0001F426",
    };
    for (const auto& path : paths) {
        const Json routed = run_route_script(path, true);
        EXPECT_EQ(routed, (Json::array({
                              Json::array({"pushState", Json::object(), "", path}),
                              Json::array({"dispatch", "PopStateEvent", "popstate",
                                           Json{{"state", Json::object()}}}),
                              Json::array({"pwned", nullptr}),
                          })))
            << path;
        // Without applyRouteFromUrl the page is loaded through location.href, and no history entry
        // or event may appear.
        const Json loaded = run_route_script(path, false);
        EXPECT_EQ(loaded,
                  (Json::array({Json::array({"href", path}), Json::array({"pwned", nullptr})})))
            << path;
    }
    // A path that is not UTF-8 never becomes a script.
    EXPECT_FALSE(route_script("/\xc3"));
}

}  // namespace
}  // namespace corvane::shell
