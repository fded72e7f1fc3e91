#pragma once
// One command call from a page: its key, the calling web view, its payload
// and the responder that answers it once. A call may be moved into a task and
// answered there, from any thread.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/acl.h"
#include "framework/backend.h"
#include "framework/window.h"

namespace corvane::fw {

// ---- the framework's own error texts ----

std::string command_not_found_error(std::string_view command);
std::string missing_arg_error(std::string_view command, std::string_view key);
std::string arg_type_error(std::string_view command, std::string_view key, const Json& found,
                           std::string_view expected);
std::string raw_payload_error(std::string_view command, std::string_view key);
std::string args_not_object_error(std::string_view command, std::string_view key);
std::string dropped_responder_error(std::string_view command);
std::string not_own_window_error(std::string_view webview);

// ---- the responder ----

// Answers a call exactly once; later answers are ignored. A responder that
// goes away without an answer rejects the call with dropped_responder_error.
class Responder {
public:
    Responder() = default;
    Responder(std::string command, IpcReply reply);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(Json value);
    void reject(Json value);
    [[nodiscard]] bool answered() const { return !reply_; }

private:
    void answer(bool ok, Json value);

    std::string command_;
    IpcReply reply_;
};

// ---- reading arguments ----

// How one JSON value becomes a T; `expected` names T in error texts.
template <class T, class = void>
struct ArgReader;

template <>
struct ArgReader<bool> {
    static constexpr std::string_view expected = "a boolean";
    static std::optional<bool> read(const Json& v) {
        if (!v.is_boolean()) return std::nullopt;
        return v.get<bool>();
    }
};

template <>
struct ArgReader<std::string> {
    static constexpr std::string_view expected = "a string";
    static std::optional<std::string> read(const Json& v) {
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }
};

template <>
struct ArgReader<Json> {
    static constexpr std::string_view expected = "any value";
    static std::optional<Json> read(const Json& v) { return v; }
};

template <>
struct ArgReader<double> {
    static constexpr std::string_view expected = "a number";
    static std::optional<double> read(const Json& v) {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    }
};

template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr std::string_view expected = "an integer in range";
    static std::optional<T> read(const Json& v) {
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0) return std::nullopt;
                if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                    return std::nullopt;
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
                    return std::nullopt;
                }
            }
            return static_cast<T>(n);
        }
        return std::nullopt;
    }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static constexpr std::string_view expected = "a list";
    static std::optional<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::nullopt;
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = ArgReader<T>::read(item);
            if (!one) return std::nullopt;
            out.push_back(std::move(*one));
        }
        return out;
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- the call ----

class Invoke {
public:
    Invoke(std::string command, WebView webview, CallOrigin origin, Payload payload,
           Responder responder);
    Invoke(Invoke&&) noexcept = default;
    Invoke& operator=(Invoke&&) noexcept = default;

    // The command key: "name", or "plugin:<module>|<name>".
    [[nodiscard]] const std::string& command() const { return command_; }
    [[nodiscard]] const WebView& webview() const { return webview_; }
    // Where the calling page was when the call arrived (the access check's view).
    [[nodiscard]] const CallOrigin& origin() const { return origin_; }
    [[nodiscard]] const Payload& payload() const { return payload_; }
    [[nodiscard]] App app() const;
    // The calling window, when it hosts the calling web view alone.
    Result<Window> window() const;

    Responder& responder() { return responder_; }
    void resolve(Json value) { responder_.resolve(std::move(value)); }
    void reject(Json value) { responder_.reject(std::move(value)); }

    // The named argument. arg<T> requires the member; arg<std::optional<T>>
    // takes a missing member or null as absent. A member of another JSON type,
    // or a payload that is not a JSON object, is an error naming the command
    // and the key. Members that are not asked for are ignored.
    template <class T>
    Result<T> arg(std::string_view key) const {
        auto member = find_member(key);
        if (!member) return fail(std::move(member.error()));
        if constexpr (IsOptional<T>::value) {
            using Inner = typename T::value_type;
            if (*member == nullptr || (*member)->is_null()) return T{};
            auto value = ArgReader<Inner>::read(**member);
            if (!value) {
                return fail(arg_type_error(command_, key, **member, ArgReader<Inner>::expected));
            }
            return T{std::move(*value)};
        } else {
            if (*member == nullptr) return fail(missing_arg_error(command_, key));
            auto value = ArgReader<T>::read(**member);
            if (!value)
                return fail(arg_type_error(command_, key, **member, ArgReader<T>::expected));
            return std::move(*value);
        }
    }

private:
    // The member `key`, null when missing; an error for raw bytes or a payload
    // that is not an object (a null payload counts as an empty object).
    Result<const Json*> find_member(std::string_view key) const;

    std::string command_;
    WebView webview_;
    CallOrigin origin_;
    Payload payload_;
    Responder responder_;
};

// true when the call was handled (answered now, or handed on to answer later);
// false leaves the call untouched, and the framework answers "not found".
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace corvane::fw
