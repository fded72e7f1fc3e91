/*
 * Builds the framework's error texts, answers a page's call through its Responder and finds named
 * arguments for Invoke::arg. Whether a call is still open is held in one place, reply_: resolve,
 * reject, the destructor and move assignment all go through answer(), which empties it. Moving an
 * Invoke carries that reply along, so whoever holds the call last is the one who answers it.
 */
#include "framework/invoke.h"

#include "framework/app.h"
#include "framework/core.h"

namespace corvane::fw {

namespace {

std::string arg_prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// "string", "boolean", "number", "null", "array", "object".
std::string json_kind(const Json& value) {
    if (value.is_number()) return "number";
    return value.type_name();
}

}  // namespace

std::string command_not_found_error(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// For command "save" and key "path" this gives: invalid args `path` for command `save`: command
// save missing required key path.
std::string missing_arg_error(std::string_view command, std::string_view key) {
    return arg_prefix(command, key) + "command " + std::string(command) + " missing required key " +
           std::string(key);
}

std::string arg_type_error(std::string_view command, std::string_view key, const Json& found,
                           std::string_view expected) {
    return arg_prefix(command, key) + "invalid type: " + json_kind(found) + ", expected " +
           std::string(expected);
}

std::string raw_payload_error(std::string_view command, std::string_view key) {
    return arg_prefix(command, key) + "the call carries raw bytes, not named arguments";
}

std::string args_not_object_error(std::string_view command, std::string_view key) {
    return arg_prefix(command, key) + "the arguments are not a JSON object";
}

std::string dropped_responder_error(std::string_view command) {
    return "command " + std::string(command) + " ended without an answer";
}

std::string not_own_window_error(std::string_view webview) {
    return "web view " + std::string(webview) + " is not the only web view of its window";
}

// ---- Responder ----

Responder::Responder(std::string command, IpcReply reply)
    : command_(std::move(command)), reply_(std::move(reply)) {}

// The source's reply_ is set to null explicitly, since a plain move may leave it callable and the
// source's destructor would then answer the call too.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // A call still open here is about to lose its responder, so it is rejected first, while
        // command_ still holds its name. The self-assignment check keeps an open call from being
        // rejected by accident.
        if (reply_) answer(false, Json(dropped_responder_error(command_)));
        command_ = std::move(other.command_);
        reply_ = std::exchange(other.reply_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (reply_) answer(false, Json(dropped_responder_error(command_)));
}

void Responder::resolve(Json value) { answer(true, std::move(value)); }

void Responder::reject(Json value) { answer(false, std::move(value)); }

void Responder::answer(bool ok, Json value) {
    if (!reply_) return;
    // Emptied before the callback runs, so an answer given from inside the callback finds nothing
    // left to call.
    auto reply = std::exchange(reply_, nullptr);
    reply(ok, std::move(value));
}

// ---- Invoke ----

Invoke::Invoke(std::string command, WebView webview, CallOrigin origin, Payload payload,
               Responder responder)
    : command_(std::move(command)),
      webview_(std::move(webview)),
      origin_(std::move(origin)),
      payload_(std::move(payload)),
      responder_(std::move(responder)) {}

App Invoke::app() const { return webview_.app(); }

Result<Window> Invoke::window() const { return webview_.window(); }

// Null means absent, which arg() turns into an empty optional or a missing-key error.
Result<const Json*> Invoke::find_member(std::string_view key) const {
    if (std::holds_alternative<Bytes>(payload_)) return fail(raw_payload_error(command_, key));
    const Json& args = std::get<Json>(payload_);
    if (args.is_null()) return nullptr;
    if (!args.is_object()) return fail(args_not_object_error(command_, key));
    const auto it = args.find(key);
    if (it == args.end()) return nullptr;
    // Points into payload_, so it must not be kept once the Invoke is moved or destroyed.
    return &*it;
}

}  // namespace corvane::fw
