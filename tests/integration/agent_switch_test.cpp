// The agent switch against the stand-in viewer on the headless backend: the
// requests it sends, the answers it will not take, the window secret's
// retries, and the worker's published outcome.
#include "browser/model/agent_switch_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "browser/broker/limits.h"
#include "browser/model/agent_control.h"
#include "integration/viewer_harness.h"
#include "support/http_headers.h"
#include "url/form_urlencoded.h"
#include "viewer/window_secret.h"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;
using test::ViewerHarness;
using test::Headers;

const Json kBrowserOn = Json::parse(
    R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":true}]}}})");
const Json kBrowserOff = Json::parse(
    R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":false}]}}})");

// Everything a switch needs, for one test. The mutex guards waits, because the sleep hook may run
// on a worker's thread. The hook keeps a pointer to this fixture, so no switch may outlive it.
struct SwitchFixture {
    ViewerHarness h;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::shared_ptr<BrowserShared> shared;

    // `responses`: FAKE_VIEWER_RESPONSES; `groups`: the enabled groups in config.json.
    explicit SwitchFixture(const Json& responses = Json::object(),
                           std::string_view groups = R"(["files"])") {
        if (!responses.empty()) h.set_env("FAKE_VIEWER_RESPONSES", responses.dump());
        std::filesystem::create_directories(config_file().parent_path());
        write_config(groups);
        h.start();
        // A constructor cannot use ASSERT, which returns from the function. A viewer that never
        // gets ready is reported here, and a later viewer() then throws on the missing address.
        EXPECT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));

        auto model = std::make_shared<BrowserModel>(
            std::nullopt, Broker(broker_limits().limits, h.port), BrowserSettings{}, false);
        model->set_agent_control_source(config_file());
        shared = std::make_shared<BrowserShared>(std::nullopt, std::move(model));
    }

    std::filesystem::path config_file() const { return h.dir.path / ".corvane" / "config.json"; }
    // The groups are spliced in as raw JSON, so they must be a whole array: ["files"] gives
    // {"mcp":{"toolGroups":["files"]}}. The stream is a temporary, closed at the end of the
    // statement, so the file is complete on return.
    void write_config(std::string_view groups) const {
        std::ofstream(config_file()) << R"({"mcp":{"toolGroups":)" << groups << "}}";
    }

    url::Url viewer() const { return url::parse(h.viewer_address().value()).value(); }

    // Waits are recorded, not slept; the retry goes ahead once the stand-in
    // has read the secret the app holds now (a renewed one reaches it through
    // a pipe, after the switch has it).
    AgentSwitchOptions options(std::chrono::milliseconds limit = kAgentSwitchRequestLimit) {
        return {.request_limit = limit, .sleep = [this](std::chrono::milliseconds wait) {
                    {
                        // The lock covers the push alone. Held during the polling below, it would
                        // block a thread that calls recorded_waits.
                        std::lock_guard lock(mutex);
                        waits.push_back(wait);
                    }
                    wait_for_viewer_to_hold(viewer::get_window_secret(*h.app).value().secret);
                }};
    }
    // Only the last secret received counts: after a renewal an older match would mean that the new
    // one is still on its way.
    void wait_for_viewer_to_hold(const std::string& secret) const {
        EXPECT_TRUE(h.wait_until([&] {
            const auto sent = secrets_sent();
            return !sent.empty() && sent.back() == secret;
        }));
    }
    // A secret in the cache that the stand-in holds too.
    std::string share_secret() const {
        // Without the wait after sending, a POST could overtake the secret on its pipe and be
        // refused, adding a retry that the test does not expect.
        const auto secret = viewer::send_window_secret(*h.app).value();
        wait_for_viewer_to_hold(secret);
        return secret;
    }
    std::vector<std::chrono::milliseconds> recorded_waits() {
        std::lock_guard lock(mutex);
        return waits;
    }

    // Runs the whole switch before returning. A success holds the value the viewer reported, which
    // can differ from the one asked for.
    Result<bool> flip(bool enabled, std::chrono::milliseconds limit = kAgentSwitchRequestLimit) {
        return set_agent_browser_tool_group(viewer(), enabled, *h.app, options(limit));
    }

    // An empty method matches every request. The record is read afresh on each call, so a later
    // call also sees requests made since.
    std::vector<Json> requests(std::string_view method = "") const {
        std::vector<Json> found;
        for (auto& e : h.record_events("request")) {
            if (method.empty() || e.at("method") == method) found.push_back(std::move(e));
        }
        return found;
    }

    // The secrets the viewer received on its standard input, in order.
    std::vector<std::string> secrets_sent() const {
        std::vector<std::string> secrets;
        for (const auto& e : h.record_events("stdin")) {
            // Each recorded line is itself JSON text and is parsed a second time. A line without
            // window_secret throws, and so fails the test.
            secrets.push_back(Json::parse(e.at("line").get<std::string>()).at("window_secret"));
        }
        return secrets;
    }

    // Copies the slot while the temporary lock is still held. Null means that no switch is saving
    // and none has left a failure.
    Json slot() { return *shared->agent_switch.lock(); }
    bool flag() { return lock_broker_state(*shared->model)->agent_control; }
};

// A request's headers without those the client library adds on its own.
Headers own_headers(const Json& request) {
    // Starts from the raw list of pairs, which keeps the order of the headers and any repeated
    // name. Content-Length is dropped too, as the tests compare the body itself.
    Headers sent;
    for (const auto& pair : request.at("raw_headers")) {
        sent.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    Headers own;
    for (const auto& header : test::comparable_headers(std::move(sent))) {
        if (!test::added_by_client_library(header.first) && header.first != "content-length") {
            own.push_back(header);
        }
    }
    return own;
}

TEST(AgentSwitch, SendsOneGetAndOnePostWithTheirHeadersInOrder) {
    SwitchFixture f;
    // With the secret shared beforehand the first POST is accepted, so exactly two requests and no
    // waits are expected.
    const auto secret = f.share_secret();
    const std::string token = url::QueryPairs::from_url(f.viewer()).get("token").value();
    const std::string origin = "http://127.0.0.1:" + std::to_string(f.h.port);

    EXPECT_EQ(f.flip(true), Result<bool>(true));
    ASSERT_EQ(f.requests().size(), 2u);
    const auto get = f.requests("GET").at(0);
    EXPECT_EQ(get.at("path"), "/api/config");
    EXPECT_EQ(own_headers(get), test::comparable_headers({{"Cookie", "corvane_history=" + token}}));
    EXPECT_EQ(get.at("body"), "");
    const auto post = f.requests("POST").at(0);
    EXPECT_EQ(post.at("path"), "/api/config");
    EXPECT_EQ(own_headers(post), test::comparable_headers({{"Origin", origin},
                                                           {"Cookie", "corvane_history=" + token},
                                                           {"x-corvane-person", secret},
                                                           {"Content-Type", "application/json"}}));
    // The POST carries the whole new list, not a change to it: the file's ["files"] becomes
    // ["browser","files"].
    EXPECT_EQ(post.at("body"), R"({"key":"mcp.toolGroups","value":["browser","files"]})");

    // Off sends the other enabled groups; with none, an empty list.
    EXPECT_EQ(f.flip(false), Result<bool>(false));
    EXPECT_EQ(f.requests("POST").at(1).at("body"), R"({"key":"mcp.toolGroups","value":["files"]})");
    // Rewriting the file under the running viewer changes what the next GET reports, so browser is
    // then the only group to send.
    f.write_config("[]");
    EXPECT_EQ(f.flip(true), Result<bool>(true));
    EXPECT_EQ(f.requests("POST").at(2).at("body"), R"({"key":"mcp.toolGroups","value":["browser"]})");
    EXPECT_TRUE(f.recorded_waits().empty());
}

TEST(AgentSwitch, RetriesARefusedSecretAfterGrowingWaitsAndRenewsOnlyACachedOne) {
    // The same refusal answers every POST, so the switch uses up its retries: one first try and
    // three more, after waits of 150, 300 and 450 ms.
    const Json refused = {{"status", 403},
                          {"body", {{"code", "window_secret_mismatch"}, {"error", "No."}}}};
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached secret" : "secret made by the switch");
        SwitchFixture f(Json{{"POST /api/config", refused}});
        if (cached) f.share_secret();

        EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchSecretRefused))));
        EXPECT_EQ(f.recorded_waits(), (std::vector{150ms, 300ms, 450ms}));
        // A retry repeats the POST alone; the configuration is not read again.
        EXPECT_EQ(f.requests("GET").size(), 1u);
        // One client: every request of the switch came over one connection.
        std::set<int> ports;
        for (const auto& request : f.requests()) ports.insert(request.at("client_port").get<int>());
        EXPECT_EQ(ports.size(), 1u);
        std::vector<std::string> used;
        for (const auto& post : f.requests("POST")) used.push_back(post.at("headers").at("x-corvane-person"));
        const auto sent = f.secrets_sent();
        if (cached) {
            // A cached secret may be out of date, so the first refusal renews it: the first POST
            // carries the old one, the other three the new one. The size is asserted first because
            // the next line indexes into the list.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(used, (std::vector{sent[0], sent[1], sent[1], sent[1]}));
        } else {
            // A secret the switch has just made is not renewed, so all four POSTs carry the same
            // one.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(used, std::vector<std::string>(4, sent[0]));
        }
    }

    // A renewed secret that the viewer takes ends the retries.
    SwitchFixture f(Json{{"POST /api/config",
                      Json::array({{{"status", 403}, {"body", {{"code", "window_secret_unavailable"}}}},
                                   nullptr})}});
    f.share_secret();
    EXPECT_EQ(f.flip(true), Result<bool>(true));
    EXPECT_EQ(f.recorded_waits(), (std::vector{150ms}));
    EXPECT_EQ(f.secrets_sent().size(), 2u);
}

TEST(AgentSwitch, SendsNothingWithoutATokenPairOrWithOneNoHeaderMayCarry) {
    SwitchFixture f;
    const std::string base = "http://127.0.0.1:" + std::to_string(f.h.port) + "/";
    struct Case {
        std::string query;
        std::string_view text;
    };
    // The name must be exactly "token", in lower case. The values decode to the control characters
    // 0x01, 0x0A and 0x7F. In the last case the first pair decides, although a usable one follows.
    const Case cases[] = {
        {"", kSwitchNotReady},
        {"?Token=x&tokens=y", kSwitchNotReady},
        {"?token=a%01b", kSwitchNoAnswer},
        {"?token=a%0Ab", kSwitchNoAnswer},
        {"?token=a%7Fb&token=ok", kSwitchNoAnswer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_agent_browser_tool_group(url::parse(base + c.query).value(), true, *f.h.app,
                                               f.options()),
                  Result<bool>(fail(std::string(c.text))))
            << c.query;
    }
    // The token is checked before anything else happens: no request goes out, and no secret is
    // made either.
    EXPECT_TRUE(f.requests().empty());
    EXPECT_TRUE(f.secrets_sent().empty());

    // A tab may stand in a header value: the GET goes out, and the viewer refuses the cookie.
    EXPECT_EQ(set_agent_browser_tool_group(url::parse(base + "?token=a%09b").value(), true,
                                           *f.h.app, f.options()),
              Result<bool>(fail(std::string(kSwitchNoToolGroups))));
    EXPECT_EQ(f.requests().size(), 1u);
}

TEST(AgentSwitch, GoesStraightToTheViewerWhateverProxyTheEnvironmentNames) {
    SwitchFixture f;
    // A port where nothing listens: a client that followed any of these variables would get no
    // answer, and the switch would fail.
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    f.share_secret();
    for (const char* name : names) ::setenv(name, dead.c_str(), 1);
    const auto switched = f.flip(true);
    // The variables belong to the whole test process, so they are removed before the checks, and a
    // failed check cannot leave them set for later tests.
    for (const char* name : names) ::unsetenv(name);
    EXPECT_EQ(switched, Result<bool>(true));
    EXPECT_EQ(f.requests().size(), 2u);
}

TEST(AgentSwitch, TakesNoOversizedOrLateConfiguration) {
    const auto sized = [](std::size_t bytes, bool chunked) {
        return Json{{"body_size", bytes}, {"chunked", chunked}};
    };
    // One answer for each flip, in order. A chunked answer announces no length, so its 2 MiB (2 <<
    // 20 = 2,097,152 bytes) can only be found too large by counting while reading.
    SwitchFixture f(Json{{"GET /api/config", Json::array({sized(viewer::kHttpBodyCap, false),
                                                      sized(viewer::kHttpBodyCap + 1, false),
                                                      sized(2 << 20, true),
                                                      {{"hang", true}}})}});
    // At the cap the answer is read (a JSON text, but no configuration); over it, it is not.
    EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchNoToolGroups))));
    EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchNoAnswer))));
    EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchNoAnswer))));
    // A silent viewer: the request ends at its limit and nothing more is sent.
    EXPECT_EQ(f.flip(true, 300ms), Result<bool>(fail(std::string(kSwitchNoAnswer))));
    // Each flip stops after its GET. As no secret was shared here, the empty list also shows that
    // one is made only once a configuration has been accepted.
    EXPECT_EQ(f.requests("GET").size(), 4u);
    EXPECT_TRUE(f.requests("POST").empty());
    EXPECT_TRUE(f.secrets_sent().empty());
}

TEST(AgentSwitch, TakesARedirectAsARefusalAndNeverRepeatsAFailedPost) {
    // A 307 tells a client to repeat the POST at the new address. The body says that browser is
    // on, so a switch that ignored the status would report success.
    const Json moved = {{"status", 307},
                        {"headers", {{"Location", "/api/config-moved"}}},
                        {"body", kBrowserOn}};
    SwitchFixture f(Json{{"POST /api/config",
                      Json::array({moved,
                                   {{"status", 500}, {"body", "not json"}},
                                   {{"status", 409}, {"body", {{"error", "Busy."}}}},
                                   {{"status", 200}, {"body", kBrowserOff}},
                                   {{"hang", true}}})}});
    f.share_secret();
    EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchNotSaved))));
    EXPECT_EQ(f.flip(true), Result<bool>(fail(std::string(kSwitchNotSaved))));
    // When the refusal's body has an error text, that text is returned in place of the general
    // message.
    EXPECT_EQ(f.flip(true), Result<bool>(fail("Busy.")));
    // The viewer's own value is returned, even when it is not the one asked for.
    EXPECT_EQ(f.flip(true), Result<bool>(false));
    EXPECT_EQ(f.flip(true, 300ms), Result<bool>(fail(std::string(kSwitchNoAnswer))));
    // Five flips and five POSTs, so none was repeated, and the paths show that the redirect was
    // not followed. Only a refusal of the window secret leads to a retry.
    EXPECT_EQ(f.requests("POST").size(), 5u);
    for (const auto& request : f.requests()) EXPECT_EQ(request.at("path"), "/api/config");
    EXPECT_TRUE(f.recorded_waits().empty());
}

// ---- the worker and the control ----

// Keeps the worker's body for the test to run when it chooses.
struct HeldThreads {
    std::vector<std::function<void()>> held;
    // Returning true tells the control that a thread has started, though the work is only stored.
    // The starter points to this object, which must outlive it.
    platform::StartThread starter() {
        return [this](std::function<void()> work) {
            held.push_back(std::move(work));
            return true;
        };
    }
};

Result<Json> control(SwitchFixture& f, const Json& request, const platform::StartThread& start,
                     std::function<void(const fw::App&)> push = {}) {
    // Supplies the fixture's viewer address and recorded waits, so a test chooses only the
    // request, the way threads start and the push.
    return agent_control(*f.h.app, f.shared, request, f.viewer(), std::move(push), f.options(),
                         start);
}

TEST(AgentSwitchWorker, PublishesNullOnlyWhenTheViewerAndItsFileAgree) {
    struct Case {
        const char* name;
        Json responses;
        Json slot;
        bool flag;
    };
    // The shared failure for both kinds of disagreement: the viewer answers on while the file
    // still holds only "files", or it answers off although on was asked for.
    const Json read_another = agent_switch_failed(kSwitchReadAnother);
    // A fixed answer leaves config.json as it was: without "browser".
    const Case cases[] = {
        {"agree", Json::object(), nullptr, true},
        {"file disagrees", {{"POST /api/config", {{"body", kBrowserOn}}}}, read_another, false},
        {"viewer disagrees", {{"POST /api/config", {{"body", kBrowserOff}}}}, read_another, false},
        {"viewer fails", {{"GET /api/config", {{"status", 500}, {"body", "oops"}}}},
         agent_switch_failed(kSwitchNoAnswer), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchFixture f(c.responses);
        HeldThreads threads;
        int pushes = 0;
        int notified = 0;
        f.shared->model->listeners.lock()->push_back([&] { ++notified; });
        // Success here means only that the worker was started. How the switch went shows in the
        // slot, which reads as saving until the held body runs.
        ASSERT_EQ(control(f, {{"enabled", true}}, threads.starter(),
                          [&](const fw::App&) { ++pushes; }),
                  Result<Json>(Json()));
        EXPECT_EQ(f.slot(), Json::parse(R"({"enabled":true,"state":"saving"})"));
        ASSERT_EQ(threads.held.size(), 1u);
        threads.held[0]();
        EXPECT_EQ(f.slot(), c.slot);
        EXPECT_EQ(f.flag(), c.flag);
        // One notification and one push for the whole switch, counted from before the control was
        // called, and the same for a failure as for a success.
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(pushes, 1);
    }
}

TEST(AgentSwitchWorker, SwitchingOffEndsTheLeasesBeforeTheOutcomeIsPublished) {
    SwitchFixture f(Json::object(), R"(["browser","files"])");
    // Loads the flag from the file, which has browser enabled, so that the test really starts from
    // on.
    refresh_agent_control(*f.shared->model);
    ASSERT_TRUE(f.flag());
    {
        // The block releases the broker's lock before the worker's body runs, since ending the
        // leases needs it.
        auto broker = lock_broker_state(*f.shared->model);
        for (const char* id : {"lease-000000000001", "lease-000000000002"}) {
            Lease lease;
            lease.id = id;
            lease.token = std::string(id) + "-token";
            lease.expires_at = 1'000'000'000;
            broker->leases.push_back(lease);
        }
        ControlRequest request;
        request.id = "request-1";
        request.expires_at = 1'000'000'000;
        broker->requests.push_back(request);
    }
    // What a listener sees runs after the publish: by then the leases are over.
    Json seen_slot;
    // seen_slot starts as null, the same value that is expected at the end. The 99 is therefore
    // what shows that the listener ran.
    std::size_t seen_leases = 99;
    f.shared->model->listeners.lock()->push_back([&] {
        seen_slot = f.slot();
        seen_leases = lock_broker_state(*f.shared->model)->leases.size();
    });

    HeldThreads threads;
    ASSERT_TRUE(control(f, {{"enabled", false}}, threads.starter()));
    threads.held.at(0)();
    EXPECT_EQ(seen_slot, Json());
    EXPECT_EQ(seen_leases, 0u);
    const auto broker = lock_broker_state(*f.shared->model);
    EXPECT_FALSE(broker->agent_control);
    ASSERT_EQ(broker->ended_leases.size(), 2u);
    for (const auto& ended : broker->ended_leases) {
        EXPECT_EQ(ended.reason, LeaseEndReason::agentControlOff);
    }
    // A waiting control request is kept in the list and marked withdrawn; the leases move to
    // ended_leases with their reason.
    EXPECT_EQ(broker->requests.at(0).state, RequestState::withdrawn);
}

TEST(AgentSwitchControl, RefusesBadChoicesASecondSwitchAndNeverStaysSaving) {
    SwitchFixture f;
    HeldThreads threads;
    const std::string no_choice(kControlsSentNoChoice);
    // Only a JSON boolean under "enabled" is a choice. The text "true", the number 1, null and a
    // missing field are refused, not converted.
    for (const Json& request : {Json::object(), Json{{"enabled", "true"}}, Json{{"enabled", 1}},
                                Json{{"enabled", nullptr}}, Json{{"on", true}}}) {
        EXPECT_EQ(control(f, request, threads.starter()), Result<Json>(fail(no_choice)))
            << request.dump();
    }
    EXPECT_EQ(agent_control(*f.h.app, f.shared, {{"enabled", true}}, std::nullopt, {}, f.options(),
                            threads.starter()),
              Result<Json>(fail(std::string(kSwitchNotReady))));
    // A refused request leaves no trace: the slot was never set to saving and no work was handed
    // to a thread.
    EXPECT_EQ(f.slot(), Json());
    EXPECT_TRUE(threads.held.empty());

    // While one switch saves, another is refused and starts nothing.
    ASSERT_EQ(control(f, {{"enabled", true}}, threads.starter()), Result<Json>(Json()));
    EXPECT_EQ(control(f, {{"enabled", false}}, threads.starter()),
              Result<Json>(fail(std::string(kSwitchStillSaving))));
    EXPECT_EQ(threads.held.size(), 1u);
    // The refused second switch asked for off, yet the slot still shows the first one's on.
    EXPECT_EQ(f.slot(), agent_switch_saving(true));
    threads.held[0]();
    EXPECT_EQ(f.slot(), Json());

    // A thread that cannot start leaves the failure, and the next switch is taken.
    const auto no_thread = [](std::function<void()>) { return false; };
    // The caller gets the error and the slot changes from saving to failed. If it stayed at
    // saving, each later switch would be refused as still in progress.
    EXPECT_EQ(control(f, {{"enabled", false}}, no_thread),
              Result<Json>(fail(std::string(kSwitchNoThread))));
    EXPECT_EQ(f.slot(), Json::parse(R"({"message":"The browser could not start a background task.",)"
                                    R"("state":"failed"})"));
    // A failed slot does not block a new switch; only saving does. Success then clears the old
    // message.
    ASSERT_EQ(control(f, {{"enabled", false}}, threads.starter()), Result<Json>(Json()));
    EXPECT_EQ(threads.held.size(), 2u);
    threads.held[1]();
    EXPECT_EQ(f.slot(), Json());
    EXPECT_FALSE(f.flag());
}

TEST(AgentSwitchControl, RunsTheWorkerOnADetachedThread) {
    SwitchFixture f;
    // Atomic because the detached thread raises it. The push refers to this local variable, so the
    // test must wait for the job before it returns.
    std::atomic<int> pushes{0};
    // With no options or starter passed, the control uses its defaults: a real thread, and waits
    // that are not recorded.
    ASSERT_EQ(agent_control(*f.h.app, f.shared, {{"enabled", true}}, f.viewer(),
                            [&](const fw::App&) { ++pushes; }),
              Result<Json>(Json()));
    // The job lets the shared object go last, once it has pushed.
    ASSERT_TRUE(f.h.wait_until([&] { return f.shared.use_count() == 1; }));
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(f.slot(), Json());
    EXPECT_TRUE(f.flag());
}

}  // namespace
}  // namespace corvane::browser
