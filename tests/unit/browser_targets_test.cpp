/*
 * Checks how the built-in browser decides whether an address may be opened. A parsed address gets
 * one of three verdicts: allowed, refused with a reason, or held until its origin is approved. The
 * tests follow that path from the bare classification, through approval, which adds the origin and
 * raises a counter, to the check that also records the outcome on a tab. The last tests cover the
 * sentences shown for refusals and the separate rule for the browser's own pages.
 */
#include <gtest/gtest.h>

#include "browser/broker/broker.h"
#include "browser/broker/targets.h"
#include "browser/url_refusal.h"

namespace corvane::browser {
namespace {

constexpr std::uint16_t kPort = 4100;  // the viewer's port
const std::string kProfile = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";
const std::string kOwnViewer = "The built-in browser never opens Corvane's own viewer.";
const std::string kNotWeb = "That is not a web address the built-in browser can open.";

using Kind = TargetVerdict::Kind;

url::Url parsed(const std::string& text) {
    // A parse failure is reported without stopping, because the fatal ASSERT macros cannot be used
    // in a function that returns a value; an empty address is handed back instead.
    auto u = url::parse(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(url::Url{});
}

struct Targets : testing::Test {
    // googletest builds a new fixture for every test, so approved origins, tabs and the counter
    // start afresh each time.
    Broker broker{load_broker_limits_from(protocol_json())->limits, kPort};

    TargetVerdict classify(const std::string& text) {
        // Classification gets just the ports, the approvals and the address, so it leaves no trace
        // on a tab.
        return classify_navigation_target(broker.viewer_ports, broker.approved_origins,
                                          parsed(text));
    }
};

TEST_F(Targets, TheViewerItselfInEveryDisguise) {
    const std::string p = std::to_string(kPort);
    for (const std::string host :
         {"localhost", "0x7f.1", "2130706433", "127.1", "%6c%6fcalhost", "[::ffff:7f00:1]",
          "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
          "\xEF\xBD\x93\xEF\xBD\x94",
          "LOCALHOST.", "0", "[::]", "[::1]", "[::7f00:1]", "[64:ff9b::7f00:1]", "a.localhost",
          "127.0.0.1..", "127.255.0.9"}) {
        const std::string own = "http://" + host + ":" + p + "/x";
        // The verdict's origin is empty: a refusal offers nothing that could be approved.
        EXPECT_EQ(classify(own), (TargetVerdict{Kind::refused, {UrlRefusal::Kind::OwnViewer, {}}, {}}))
            << own;
        // Approval applies the same rule, so approving an origin cannot open the viewer.
        const auto approved = approve_origin(broker, own);
        ASSERT_FALSE(approved) << own;
        EXPECT_EQ(approved.error(), (BrokerError{kOwnViewer, "target_refused"})) << own;

        // One port further on, at 4101, the same host is merely local, so it is held for approval
        // instead of refused. It takes host and port together to make the viewer.
        const std::string next = "http://" + host + ":" + std::to_string(kPort + 1) + "/";
        EXPECT_EQ(classify(next).kind, Kind::needs_approval) << next;
    }
    EXPECT_TRUE(broker.approved_origins.empty());
    // The counter starts at 1, and failed approvals leave it there.
    EXPECT_EQ(broker.origins_revision, 1u);
}

TEST_F(Targets, DefaultPortsCountForTheViewer) {
    broker.viewer_ports = {80};
    // No port is written here, so the scheme's default is compared: 80 for http matches, while
    // https means 443 and does not. With port 80 written out, https is refused as well, since the
    // scheme plays no part.
    EXPECT_EQ(classify("http://localhost/").kind, Kind::refused);
    EXPECT_EQ(classify("http://localhost:80/").kind, Kind::refused);
    EXPECT_EQ(classify("https://localhost:80/").kind, Kind::refused);
    EXPECT_EQ(classify("https://localhost/").kind, Kind::needs_approval);
    // Only this computer is the viewer: a local network host on the port is not.
    EXPECT_EQ(classify("http://192.168.0.1/").kind, Kind::needs_approval);
}

TEST_F(Targets, HostKinds) {
    const struct {
        const char* address;
        Kind kind;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:3000/a?b", Kind::needs_approval, "http://127.0.0.1:3000"},
        {"http://[::2]/", Kind::needs_approval, "http://[::2]"},
        {"http://[::ffff:c0a8:9]/", Kind::needs_approval, "http://[::ffff:c0a8:9]"},
        {"http://[::ffff:192.168.0.9]/", Kind::needs_approval, "http://[::ffff:c0a8:9]"},
        {"http://[fe80::1]/", Kind::needs_approval, "http://[fe80::1]"},
        {"http://[fd12::1]/", Kind::needs_approval, "http://[fd12::1]"},
        {"http://[ff02::1]/", Kind::needs_approval, "http://[ff02::1]"},
        {"http://[64:ff9b::808:808]/", Kind::allowed, ""},
        {"http://[::ffff:808:808]/", Kind::allowed, ""},
        {"http://[2001:db8::1]/", Kind::allowed, ""},
        {"http://[fec0::1]/", Kind::allowed, ""},
        {"http://100.64.0.1/", Kind::needs_approval, "http://100.64.0.1"},
        {"http://100.127.255.255/", Kind::needs_approval, "http://100.127.255.255"},
        {"http://100.128.0.1/", Kind::allowed, ""},
        {"http://0.1.2.3/", Kind::needs_approval, "http://0.1.2.3"},
        {"http://10.1.1.1/", Kind::needs_approval, "http://10.1.1.1"},
        {"http://169.254.1.1/", Kind::needs_approval, "http://169.254.1.1"},
        {"http://172.31.0.1/", Kind::needs_approval, "http://172.31.0.1"},
        {"http://172.32.0.1/", Kind::allowed, ""},
        {"http://224.0.0.1/", Kind::needs_approval, "http://224.0.0.1"},
        {"http://255.255.255.255/", Kind::needs_approval, "http://255.255.255.255"},
        {"http://255.255.255.254/", Kind::allowed, ""},
        {"https://x.lan/", Kind::needs_approval, "https://x.lan"},
        {"https://printer/", Kind::needs_approval, "https://printer"},
        {"https://NAS.Home.Arpa./", Kind::needs_approval, "https://nas.home.arpa."},
        {"https://box.internal/", Kind::needs_approval, "https://box.internal"},
        {"https://x.localdomain:8443/", Kind::needs_approval, "https://x.localdomain:8443"},
        {"https://localhost.example.com/", Kind::allowed, ""},
        {"https://lan.example/", Kind::allowed, ""},
        {"https://example.com/", Kind::allowed, ""},
    };
    for (const auto& c : cases) {
        const TargetVerdict verdict = classify(c.address);
        EXPECT_EQ(verdict.kind, c.kind) << c.address;
        // The origin is the normalised form, so "NAS.Home.Arpa." comes back in lower case with its
        // final dot, and both spellings of the mapped address give one origin. For allowed
        // addresses it is empty.
        EXPECT_EQ(verdict.origin, c.origin) << c.address;
    }
}

TEST_F(Targets, CredentialsAreRefusedFirst) {
    for (const char* address : {"http://user@example.com/", "http://:secret@localhost:4100/",
                                "https://a:b@192.168.0.1/"}) {
        const TargetVerdict verdict = classify(address);
        EXPECT_EQ(verdict.kind, Kind::refused) << address;
        // The second address is also the viewer's and the third is local, so the reason shows that
        // credentials are looked at before the host.
        EXPECT_EQ(verdict.refusal.kind, UrlRefusal::Kind::Credentials) << address;
    }
}

TEST_F(Targets, ApprovalLetsTheOriginThrough) {
    EXPECT_EQ(classify("http://127.0.0.1:3000/page").kind, Kind::needs_approval);
    const auto approved = approve_origin(broker, "http://127.0.0.1:3000/other?q#f");
    ASSERT_TRUE(approved);
    // Path, query and fragment are dropped; what is stored is scheme, host and port.
    EXPECT_EQ(*approved, "http://127.0.0.1:3000");
    EXPECT_EQ(broker.origins_revision, 2u);
    EXPECT_EQ(classify("http://127.0.0.1:3000/page").kind, Kind::allowed);
    // The scheme is part of the origin, so approving http does not cover https on the same host
    // and port.
    EXPECT_EQ(classify("https://127.0.0.1:3000/page").kind, Kind::needs_approval);
    // Approving again returns it and leaves the counter.
    EXPECT_EQ(approve_origin(broker, "http://127.0.0.1:3000"), "http://127.0.0.1:3000");
    EXPECT_EQ(broker.origins_revision, 2u);
}

TEST_F(Targets, ApprovalRefusals) {
    const struct {
        const char* site;
        std::string message;
    } cases[] = {
        {"https://example.com/", kNotWeb},
        {"not a url", kNotWeb},
        {"ftp://192.168.0.1/", "The built-in browser does not open ftp: addresses."},
        {"file:///etc/passwd", "The built-in browser does not open file: addresses."},
        {"http://u@192.168.0.1/",
         "The built-in browser does not open addresses that contain a user name or password."},
    };
    for (const auto& c : cases) {
        const auto approved = approve_origin(broker, c.site);
        ASSERT_FALSE(approved) << c.site;
        EXPECT_EQ(approved.error(), (BrokerError{c.message, "target_refused"})) << c.site;
    }
    EXPECT_TRUE(broker.approved_origins.empty());
}

TEST_F(Targets, NavigationChecksRecordOnTheTab) {
    broker.profiles.push_back({kProfile, "Work"});
    BrowserTab tab;
    tab.id = "tab-1";
    tab.profile = kProfile;
    // The tab is copied into the map, so the local object can be given a new id and inserted
    // again.
    broker.tabs.emplace("tab-1", tab);
    tab.id = "tab-2";
    broker.tabs.emplace("tab-2", tab);

    // A blob address is judged by the origin inside it: https passes, while "null" and ftp are
    // refused as not being web addresses. Of the about: pages, blank and srcdoc are allowed and
    // config is not.
    const struct {
        const char* address;
        Kind kind;
        std::string message;  // recorded on the tab; empty: nothing recorded
    } cases[] = {
        {"data:text/plain,hi", Kind::refused,
         "The built-in browser does not open data: addresses."},
        {"ws://example.com/", Kind::refused, "The built-in browser does not open ws: addresses."},
        {"about:blank", Kind::allowed, ""},
        {"about:srcdoc", Kind::allowed, ""},
        {"about:config", Kind::refused, "The built-in browser does not open about: addresses."},
        {"blob:https://example.com/1234", Kind::allowed, ""},
        {"blob:null/1234", Kind::refused, kNotWeb},
        {"blob:ftp://example.com/1", Kind::refused, kNotWeb},
        {"javascript:alert(1)", Kind::refused,
         "The built-in browser does not open javascript: addresses."},
        {"http://localhost:4100/", Kind::refused, kOwnViewer},
        {"https://example.com/", Kind::allowed, ""},
    };
    for (const auto& c : cases) {
        // The rows run on the same tab, so their order counts: "about:blank" follows a refused ws:
        // address and finds its record still there. An allowed navigation must therefore clear
        // what the one before it left.
        const TargetVerdict verdict = check_navigation_target(broker, "tab-1", parsed(c.address));
        EXPECT_EQ(verdict.kind, c.kind) << c.address;
        const auto& blocked = broker.tabs.at("tab-1").blocked;
        if (c.message.empty()) {
            EXPECT_FALSE(blocked) << c.address;
        } else {
            ASSERT_TRUE(blocked) << c.address;
            // A refusal stores no origin, because approval could not lift it. The address is
            // stored as the parser writes it out, not as it was typed.
            EXPECT_EQ(*blocked, (BlockedNavigation{url::href(parsed(c.address)), c.message,
                                                   std::nullopt}));
        }
    }

    const TargetVerdict held =
        check_navigation_target(broker, "tab-1", parsed("blob:http://192.168.1.1/uuid"));
    EXPECT_EQ(held, (TargetVerdict{Kind::needs_approval, {}, "http://192.168.1.1"}));
    // Unlike a refusal, a held navigation stores the origin to approve. For a blob address that is
    // the inner http origin, while the recorded address stays the full blob one.
    EXPECT_EQ(broker.tabs.at("tab-1").blocked,
              (BlockedNavigation{"blob:http://192.168.1.1/uuid",
                                 "http://192.168.1.1 is on this computer or your local network. "
                                 "Allow it in this browser first.",
                                 "http://192.168.1.1"}));
    // Port 80 is the default for http, so this origin equals the one holding back tab-1, and one
    // approval can release both tabs.
    ASSERT_TRUE(check_navigation_target(broker, "tab-2", parsed("http://192.168.1.1:80/")).kind ==
                Kind::needs_approval);
    // A tab that is not open records nothing.
    EXPECT_EQ(check_navigation_target(broker, "tab-9", parsed("data:,x")).kind, Kind::refused);
    // Checking an unknown tab id must not create a tab as a side effect.
    EXPECT_EQ(broker.tabs.size(), 2u);

    // Approving clears every tab held back for that origin, also when it was
    // approved already.
    ASSERT_TRUE(approve_origin(broker, "http://192.168.1.1/elsewhere"));
    EXPECT_FALSE(broker.tabs.at("tab-1").blocked);
    EXPECT_FALSE(broker.tabs.at("tab-2").blocked);
    // The record is put back by hand while the origin is already approved, to show that a repeated
    // approval still clears tabs.
    broker.tabs.at("tab-2").blocked = BlockedNavigation{"u", "m", "http://192.168.1.1"};
    ASSERT_TRUE(approve_origin(broker, "http://192.168.1.1"));
    EXPECT_FALSE(broker.tabs.at("tab-2").blocked);
    // Two successful calls raised the counter once, from 1 to 2, since the second added no origin.
    EXPECT_EQ(broker.origins_revision, 2u);
}

TEST(UrlRefusals, Sentences) {
    EXPECT_EQ(describe_url_refusal({UrlRefusal::Kind::Scheme, "file"}),
              "The built-in browser does not open file: addresses.");
    // The detail text is used for the scheme sentence; here it has no effect.
    EXPECT_EQ(describe_url_refusal({UrlRefusal::Kind::OwnViewer, "ignored"}), kOwnViewer);
    EXPECT_EQ(describe_url_refusal({UrlRefusal::Kind::Credentials, {}}),
              "The built-in browser does not open addresses that contain a user name or "
              "password.");
    EXPECT_EQ(describe_url_refusal({UrlRefusal::Kind::NotWebAddress, {}}), kNotWeb);
}

TEST(UrlRefusals, BrowserPageAddresses) {
    const url::Url viewer = parsed("http://127.0.0.1:4100/?window=main");
    const struct {
        const char* target;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:4100/browser?x=1#y", true},
        {"http://127.0.0.1:4100/?window=main", true},
        {"http://127.0.0.1:4100", true},
        {"http://127.0.0.1:4100/browser/", false},
        {"http://127.0.0.1:4100/Browser", false},
        {"http://127.0.0.1:4100/other", false},
        {"http://127.0.0.1:4101/browser", false},
        {"https://127.0.0.1:4100/browser", false},
        {"http://localhost:4100/browser", false},
        {"http://2130706433:4100/browser", true},
        {"blob:http://127.0.0.1:4100/browser", false},
        {"data:text/html,x", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_browser_page_address(viewer, parsed(c.target)), c.allowed) << c.target;
    }
    // The written port 80 equals the http default, so the origins match.
    EXPECT_TRUE(is_browser_page_address(parsed("http://example.com/"),
                                        parsed("http://example.com:80/browser")));
    // An address without a web origin does not count as a browser page, even when compared with
    // itself.
    EXPECT_FALSE(is_browser_page_address(parsed("about:blank"), parsed("about:blank")));
}

}  // namespace
}  // namespace corvane::browser
