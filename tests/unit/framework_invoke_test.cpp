// Command calls: the typed argument readers and the responder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/invoke.h"

namespace corvane::fw {
namespace {

// What a responder's callback received. The count is kept beside the answer because a second call
// would otherwise only overwrite the first and go unnoticed.
struct Answered {
    int count = 0;
    bool ok = false;
    Json value;
};

// The callback shares ownership of the record, so a test can still read it after the responder is
// destroyed, which is when a dropped call gets its answer. The command name matters only to tests
// that check the text of that answer.
Responder recording(const std::shared_ptr<Answered>& into, std::string command = "cmd") {
    return Responder(std::move(command), [into](bool ok, Json value) {
        ++into->count;
        into->ok = ok;
        into->value = std::move(value);
    });
}

// Builds a call with just enough around it to read arguments: the web view has a null first
// argument and the responder is default-constructed, with no callback. The command is always
// "cmd", which is why that name stands in each expected error.
Invoke call_with(Payload payload) {
    return Invoke("cmd", WebView(nullptr, "main", "main"), CallOrigin{}, std::move(payload),
                  Responder());
}

// The text of a result: its value written as JSON, or "error: " and the error.
template <class T>
std::string outcome(const Result<T>& read) {
    // Turning each result into text lets one table hold reads of different types. The error is
    // looked at first, since the value may be read only on success.
    if (!read) return "error: " + read.error();
    // The branch is chosen at compile time because the double dereference compiles only for an
    // optional. An empty optional gives "absent", which no JSON value prints as, since a string
    // would carry quotes.
    if constexpr (IsOptional<T>::value) {
        if (!*read) return "absent";
        return Json(**read).dump();
    } else {
        return Json(*read).dump();
    }
}

TEST(InvokeArgs, ReadersTable) {
    // The values sit on the edges of the readers: 5000000000 is above the largest 32-bit int,
    // 2147483647, -1 has no unsigned value, and 1.5 is not whole. "null" is a key that is present
    // with a null value, unlike "absent", which is not in the object.
    const Json args = {{"flag", true},        {"text", "hi"},       {"null", nullptr},
                       {"count", 7},          {"negative", -1},     {"big", 5000000000LL},
                       {"ratio", 1.5},        {"list", {"a", "b"}}, {"mixed", {"a", 1}},
                       {"object", {{"k", 1}}}};
    const Invoke call = call_with(args);
    const std::string missing =
        "error: invalid args `absent` for command `cmd`: "
        "command cmd missing required key absent";
    struct Case {
        std::string got;
        std::string expected;
    };
    // The count 7 read as a double prints as "7.0", which shows that it was converted and not
    // passed on as an integer. A list with one element of another type fails as a whole, and its
    // error names the type of the argument, an array, not that of the element.
    const Case cases[] = {
        {outcome(call.arg<bool>("flag")), "true"},
        {outcome(call.arg<std::string>("text")), "\"hi\""},
        {outcome(call.arg<Json>("object")), R"({"k":1})"},
        {outcome(call.arg<std::vector<std::string>>("list")), R"(["a","b"])"},
        {outcome(call.arg<int>("count")), "7"},
        {outcome(call.arg<double>("count")), "7.0"},
        {outcome(call.arg<double>("ratio")), "1.5"},
        // Missing and null: absent when optional, an error when required.
        {outcome(call.arg<std::optional<bool>>("absent")), "absent"},
        {outcome(call.arg<std::optional<bool>>("null")), "absent"},
        {outcome(call.arg<bool>("absent")), missing},
        {outcome(call.arg<bool>("null")),
         "error: invalid args `null` for command `cmd`: invalid type: null, expected a boolean"},
        // Present with another JSON type: an error, optional or not.
        {outcome(call.arg<std::optional<bool>>("text")),
         "error: invalid args `text` for command `cmd`: invalid type: string, expected a boolean"},
        {outcome(call.arg<std::string>("count")),
         "error: invalid args `count` for command `cmd`: invalid type: number, expected a string"},
        {outcome(call.arg<std::vector<std::string>>("mixed")),
         "error: invalid args `mixed` for command `cmd`: invalid type: array, expected a list"},
        {outcome(call.arg<std::vector<std::string>>("text")),
         "error: invalid args `text` for command `cmd`: invalid type: string, expected a list"},
        {outcome(call.arg<int>("ratio")),
         "error: invalid args `ratio` for command `cmd`: invalid type: number, "
         "expected an integer in range"},
        {outcome(call.arg<unsigned>("negative")),
         "error: invalid args `negative` for command `cmd`: invalid type: number, "
         "expected an integer in range"},
        {outcome(call.arg<int>("big")),
         "error: invalid args `big` for command `cmd`: invalid type: number, "
         "expected an integer in range"},
        // Json takes null as a value when it is required.
        {outcome(call.arg<Json>("null")), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(InvokeArgs, PayloadThatIsNotAnObject) {
    // Raw bytes and non-object JSON fail even for an optional argument; a null
    // payload is an empty object.
    EXPECT_EQ(call_with(Bytes{1, 2, 3}).arg<std::optional<bool>>("probe").error(),
              "invalid args `probe` for command `cmd`: the call carries raw bytes, "
              "not named arguments");
    EXPECT_EQ(call_with(Json::array({1})).arg<std::optional<bool>>("probe").error(),
              "invalid args `probe` for command `cmd`: the arguments are not a JSON object");
    // The null payload behaves like {}: the optional argument is absent, and the required one
    // below gets the ordinary missing-key error instead of the one about the payload's shape.
    EXPECT_EQ(call_with(nullptr).arg<std::optional<bool>>("probe").value(), std::nullopt);
    EXPECT_EQ(call_with(nullptr).arg<bool>("probe").error(),
              "invalid args `probe` for command `cmd`: command cmd missing required key probe");
}

TEST(Responder, AnswersOnceAndTheFirstAnswerWins) {
    auto answered = std::make_shared<Answered>();
    {
        // The responder ends with this block, before the checks, so the count of 1 also shows that
        // destroying an answered responder sends nothing more.
        Responder responder = recording(answered);
        responder.resolve(Json{{"a", 1}});
        responder.reject("late");
        responder.resolve(2);
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(answered->count, 1);
    EXPECT_TRUE(answered->ok);
    EXPECT_EQ(answered->value, (Json{{"a", 1}}));
}

TEST(Responder, DroppedWithoutAnswerRejectsOnce) {
    auto answered = std::make_shared<Answered>();
    {
        Responder first = recording(answered, "desktop_quit_status");
        Responder moved = std::move(first);  // the moved-from one owes nothing
        // Moving a responder is not an answer: the duty to answer has passed to the new object,
        // and the callback has not run yet.
        EXPECT_EQ(answered->count, 0);
    }
    // Both objects are gone by now. One call, not two, shows that only the one holding the duty
    // rejected.
    EXPECT_EQ(answered->count, 1);
    EXPECT_FALSE(answered->ok);
    EXPECT_EQ(answered->value, Json("command desktop_quit_status ended without an answer"));

    // Assigning over an unanswered responder drops its call.
    auto replaced = std::make_shared<Answered>();
    auto other = std::make_shared<Answered>();
    Responder target = recording(replaced);
    // The old call is rejected during the assignment, not when target is destroyed later. After
    // it, target answers for the new call alone, as the resolve below shows.
    target = recording(other);
    EXPECT_EQ(replaced->count, 1);
    EXPECT_FALSE(replaced->ok);
    target.resolve(nullptr);
    EXPECT_EQ(other->count, 1);
}

}  // namespace
}  // namespace corvane::fw
