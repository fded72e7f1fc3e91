// The import dialog's controls and the sign-in offer on the headless
// backend: the helper-paths check, the argument checks, the dialog's marks,
// and the steps they start with an empty session, a failing starter and a
// hung helper.
#include "browser/controls/import_controls.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "browser/controls/dispatcher.h"
#include "browser/model/import_session.h"
#include "support/browser_model.h"
#include "support/import_session.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::browser {
namespace {

// Drives the import controls and the sign-in offer against a headless app that each test builds
// for itself. Requests go in through browser_chrome, the way a page's would, or straight into one
// control function with a starter that queues the work, so that a test can look at the dialog
// before the step has run. The shared import_dialog slot links both halves: a control may mark it,
// a step publishes its outcome there, and the tests plant a value and compare what is left.
// start() has to come first in each test, since there is no app before it.
const std::string kFirst = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSecond = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const HelperPaths kPaths{"/p/node", "/p/helper.js", "/p/support", "/p/profiles", "/p/imports"};
// The whole text a control answers when the app was built without helper paths; show() puts "error
// " in front of it.
const std::string kNoHelper =
    "This copy of Corvane has no login import helper. Reinstall the complete app.";

// A selection the controls accept: one site and an empty sensitive list. With siteIds empty as
// well the answer is "Choose at least one site."
const Json kSelection = {{"siteIds", {"a.test"}}, {"sensitiveSiteIds", Json::array()}};
// What a publication adds as targets for the two profiles of start(): the profile's id and its
// name as label, in the order of the settings.
const Json kTargets = {{{"id", kFirst}, {"label", "Work"}}, {{"id", kSecond}, {"label", "Home"}}};

// Puts an answer into one text, so that a single comparison checks both the success and the
// content. A success with a null value reads "ok null".
std::string show(const Result<Json>& answer) {
    return answer ? "ok " + answer->dump() : "error " + answer.error();
}

class ImportControls : public testing::Test {
protected:
    // Without paths the app gets nullopt, which is what makes the controls refuse. kFirst stands
    // first in the profiles and is the target the tests expect. Nothing is at the settings path
    // until something saves, and settings_saved() relies on that.
    void start(bool with_paths) {
        BrowserSettings settings;
        settings.profiles = {{kFirst, "Work"}, {kSecond, "Home"}};
        app_.emplace(test::make_browser_shared(settings, with_paths ? std::optional(kPaths) : std::nullopt,
                                               BrokerClock(), dir_.path / "settings.json"));
    }
    // Goes the whole way through browser_chrome, so an accepted request starts its real background
    // work and a test has to wait for the outcome. The op is read from the request itself.
    Result<Json> control(const Json& request) {
        return browser_chrome(*app_->app, app_->shared, true, request.value("op", ""), request,
                              ShellHooks{});
    }
    // The control with a starter that keeps the work instead of running it.
    Result<Json> held(const std::string& op, const Json& request, bool starts = true) {
        ImportControlEnv env;
        // With starts false the work is dropped and false is returned, which plays a system that
        // cannot start a thread.
        env.start_thread = [this, starts](std::function<void()> work) {
            if (starts) works_.push_back(std::move(work));
            return starts;
        };
        const fw::App& app = *app_->app;
        const auto& shared = app_->shared;
        if (op == "importStart") return import_start_control(app, shared, request, env);
        if (op == "importOpen") return import_open_control(app, shared, request, env);
        if (op == "importReview") return import_review_control(app, shared, request, env);
        if (op == "importConfirm") return import_confirm_control(app, shared, request, env);
        // An op not named above ends here, which is how importCancel reaches its control.
        return import_cancel_control(app, shared, request, env);
    }
    bool settings_saved() const { return std::filesystem::exists(dir_.path / "settings.json"); }

    // Declared before app_ and therefore destroyed after it, so the directory outlives the app
    // that was given a settings path inside it.
    test::TempDir dir_;
    std::optional<test::ImportApp> app_;
    // Filled by held(). The tests count this work and never run it, so a dialog value seen after
    // held() comes from the control and not from its step.
    std::vector<std::function<void()>> works_;
};

struct ControlCase {
    const char* op;
    Json args;
};

// browser_chrome wants the op beside the arguments, while held() takes the two apart.
Json with_op(const ControlCase& c) {
    Json request = c.args;
    request["op"] = c.op;
    return request;
}

// One accepted request for each import control. Tests pick entries by index (1 opens, 2 reviews, 3
// confirms, 4 cancels), and the empty-session test pairs its outcomes with them by position, so a
// new entry in the middle shifts both.
const ControlCase kValidCalls[] = {
    {"importStart", Json::object()},
    {"importOpen", {{"browserId", "firefox"}, {"profileKey", "p1"}}},
    {"importReview", {{"importId", "imp-1"}, {"selection", kSelection}}},
    {"importConfirm", {{"importId", "imp-1"}, {"selection", kSelection}, {"profile", kSecond}}},
    {"importCancel", {{"importId", "imp-1"}}},
};

TEST_F(ImportControls, WithoutHelperPathsEveryImportControlRefusesFirst) {
    start(false);
    for (const ControlCase& c : kValidCalls) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(show(held(c.op, c.args)), "error " + kNoHelper);
        // This request has no arguments at all. An importOpen that checked them first would
        // complain about the browserId instead.
        EXPECT_EQ(show(control(Json{{"op", c.op}})), "error " + kNoHelper) << "before any argument";
    }
    EXPECT_TRUE(works_.empty());
    EXPECT_EQ(app_->dialog(), nullptr);
}

TEST_F(ImportControls, WithAnEmptySessionEveryStepEndsAsNoHelperRuns) {
    start(true);
    const Json finished = {{"code", "BROWSER_IMPORT_FINISHED"},
                           {"message", "The import closed. Start it again."},
                           {"state", "failed"},
                           {"target", kFirst},
                           {"targets", kTargets}};
    // One outcome for each entry of kValidCalls: the start reports that it has no helper here, the
    // open, review and confirm steps find an empty session and say that the import closed, and the
    // cancellation leaves null.
    const Json expected[] = {
        {{"code", "BROWSER_HELPER_FAILED"},
         {"message", "Imported sign-ins are available in Corvane for macOS."},
         {"state", "failed"},
         {"target", kFirst},
         {"targets", kTargets}},
        finished, finished, finished, nullptr,
    };
    // The slot is set to a value that equals none of the outcomes before each request, so a step
    // that published nothing cannot pass.
    for (std::size_t i = 0; i < std::size(kValidCalls); ++i) {
        SCOPED_TRACE(kValidCalls[i].op);
        *app_->shared->import_dialog.lock() = Json{{"state", "earlier"}};
        // "ok null" says just that the step was accepted. Its outcome comes later from another
        // thread, hence the wait on the next line.
        EXPECT_EQ(show(control(with_op(kValidCalls[i]))), "ok null");
        EXPECT_TRUE(test::wait_for([&] { return app_->dialog() == expected[i]; }))
            << app_->dialog().dump();
    }
    EXPECT_FALSE(settings_saved());
}

TEST_F(ImportControls, MarksComeBeforeTheStep) {
    start(true);
    EXPECT_EQ(show(held("importStart", Json::object())), "ok null");
    // The step is still queued, so this is the control's own mark. It has been given target and
    // targets like a published value.
    EXPECT_EQ(app_->dialog(), Json({{"state", "starting"}, {"target", kFirst}, {"targets", kTargets}}));
    EXPECT_EQ(show(held("importOpen", kValidCalls[1].args)), "ok null");
    EXPECT_EQ(app_->dialog()["state"], "opening");

    *app_->shared->import_dialog.lock() = Json{{"state", "review"}, {"importId", "imp-1"}};
    EXPECT_EQ(show(held("importReview", kValidCalls[2].args)), "ok null");
    EXPECT_EQ(app_->dialog(), Json({{"importId", "imp-1"}, {"state", "review"}})) << "not marked";
    // Confirming changes the state member alone: importId stays, and no target or targets are
    // added.
    EXPECT_EQ(show(held("importConfirm", kValidCalls[3].args)), "ok null");
    EXPECT_EQ(app_->dialog(), Json({{"importId", "imp-1"}, {"state", "importing"}})) << "in place";

    *app_->shared->import_dialog.lock() = nullptr;
    // With a null slot there is nothing to change in place, so the mark becomes a new object that
    // holds just the state.
    EXPECT_EQ(show(held("importConfirm", kValidCalls[3].args)), "ok null");
    EXPECT_EQ(app_->dialog(), Json({{"state", "importing"}}));
    EXPECT_EQ(show(held("importCancel", Json::object())), "ok null");
    EXPECT_EQ(app_->dialog(), Json({{"state", "importing"}}));
    // Start, open, review, two confirmations and the cancellation were each handed to the starter
    // once, marked or not.
    EXPECT_EQ(works_.size(), 6u);
}

TEST_F(ImportControls, BadArgumentsAnswerInOrderAndLeaveTheSlot) {
    start(true);
    const std::string long_text(201, 'x');
    // Where two arguments are bad, the answer shows which is checked first: a review with no
    // importId and the number 1 as its selection is told about the importId. Text that is empty or
    // 201 characters long, and a number in place of text, are answered like a missing argument.
    const struct {
        const char* op;
        Json args;
        std::string answer;
    } cases[] = {
        {"importOpen", Json::object(), "The import dialog sent no browserId."},
        {"importOpen", {{"browserId", long_text}, {"profileKey", "p"}}, "The import dialog sent no browserId."},
        {"importOpen", {{"browserId", "f"}, {"profileKey", ""}}, "The import dialog sent no profileKey."},
        {"importReview", {{"selection", 1}}, "The import dialog sent no importId."},
        {"importReview", {{"importId", "i"}, {"selection", {{"siteIds", Json::array()}, {"sensitiveSiteIds", Json::array()}}}},
         "Choose at least one site."},
        {"importReview", {{"importId", "i"}, {"selection", {{"siteIds", {"a.test"}}}}}, "Choose the sites to import."},
        {"importConfirm", {{"importId", 5}, {"selection", kSelection}}, "The import dialog sent no importId."},
        {"importConfirm", {{"importId", "i"}}, "Choose the sites to import."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.args.dump().substr(0, 60));
        *app_->shared->import_dialog.lock() = Json{{"state", "sites"}};
        EXPECT_EQ(show(held(c.op, c.args)), "error " + c.answer);
        // A refused request must leave no mark. An accepted importOpen would have turned this
        // state into "opening".
        EXPECT_EQ(app_->dialog(), Json({{"state", "sites"}}));
    }
    EXPECT_TRUE(works_.empty());
}

TEST_F(ImportControls, StepThatCannotStartLeavesAFailureNotAMark) {
    start(true);
    for (const ControlCase& c : kValidCalls) {
        SCOPED_TRACE(c.op);
        *app_->shared->import_dialog.lock() = nullptr;
        // The control still answers "ok null" here, because the failed start is told through the
        // dialog. The same holds for the cancellation.
        EXPECT_EQ(show(held(c.op, c.args, false)), "ok null");
        const Json dialog = app_->dialog();
        EXPECT_EQ(dialog["state"], "failed");
        EXPECT_EQ(dialog["message"], "The browser could not start a background task.");
        EXPECT_FALSE(dialog.contains("code"));
    }
}

TEST_F(ImportControls, SignInOfferIsDeferredOnlyByTrue) {
    start(true);
    // The boolean true postpones the offer in memory: the flag is set, the offer stays unanswered
    // and no file is written.
    EXPECT_EQ(show(control({{"op", "signInOffer"}, {"later", true}})), "ok null");
    EXPECT_TRUE(app_->shared->sign_in_offer_later.load());
    EXPECT_FALSE(*app_->shared->model->sign_in_offer_answered.lock());
    EXPECT_FALSE(settings_saved());

    // The text "true" is not the boolean, so it counts as an answer, and that answer is saved.
    EXPECT_EQ(show(control({{"op", "signInOffer"}, {"later", "true"}})), "ok null");
    EXPECT_TRUE(*app_->shared->model->sign_in_offer_answered.lock());
    std::ifstream file(dir_.path / "settings.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(Json::parse(text.str())["signInOffer"], "answered");
}

TEST_F(ImportControls, CancelDuringAStepStuckOnAHungHelperEndsIt) {
    start(true);
    platform::Command command;
    command.program = CORVANE_FAKE_LOGIN_HELPER_PATH;
    command.args = {(dir_.path / "transcript").string(), "hang"};
    // The child is started with the session's own pid holder, through which a cancellation can
    // kill it while a step is busy with the helper.
    auto helper = start_helper_process(std::move(command), app_->shared->import_session->pid);
    ASSERT_TRUE(helper) << helper.error();
    // Read before the helper moves into the session, because the last check needs the id after the
    // helper is gone.
    const pid_t pid = (*helper)->child()->pid();
    test::install_helper(*app_->shared, std::move(*helper));

    ASSERT_EQ(show(control(with_op(kValidCalls[1]))), "ok null");
    // The step has sent `open` and waits for an answer that never comes.
    ASSERT_TRUE(test::wait_for([&] {
        std::ifstream file(dir_.path / "transcript");
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("\"op\":\"open\"") != std::string::npos;
    }));
    // Sent after the transcript has shown the open request, so the cancellation meets a step in
    // progress and not one that is still queued.
    ASSERT_EQ(show(control(with_op(kValidCalls[4]))), "ok null");
    EXPECT_TRUE(test::wait_for([&] { return app_->dialog().is_null(); })) << app_->dialog().dump();
    EXPECT_EQ(app_->shared->import_session->helper.lock()->get(), nullptr);
    // Signal 0 sends nothing and just asks whether the process exists. A zombie still exists for
    // kill, so a failure here shows that the child was reaped too.
    EXPECT_NE(::kill(pid, 0), 0) << "the helper is gone, not a zombie";
}

}  // namespace
}  // namespace corvane::browser
