/*
 * Decides which addresses leave the app for the default browser and hands them over. The URL tests
 * are pure functions; the navigation and new-window handlers use them and pass a qualifying
 * address to the LinkOpener they are given. once_in_a_span wraps such an opener to drop quick
 * repeats. open_link_in_default_browser fits the same shape and launches each address on a
 * detached thread, with a shared counter limiting how many run at once.
 */
#include "shell/link_policy.h"

#include <array>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/shell_open.h"
#include "url/host.h"

namespace corvane::shell {

namespace {

constexpr std::string_view kOpenLinkFailure =
    "[corvane-desktop] could not open a link in the default browser: ";

void report_open_link_failure(std::string_view reason) {
    std::string line(kOpenLinkFailure);
    line += reason;
    line += '\n';
    // One write per line, so that lines from several threads do not mix.
    std::fputs(line.c_str(), stderr);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Four decimal numbers 0-255 without leading zeros, separated by dots.
std::optional<std::array<int, 4>> parse_dotted_decimal(std::string_view text) {
    std::array<int, 4> numbers{};
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        if (index > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
        // At most three digits also keeps the value below 1000, so the sum cannot overflow. A
        // single "0" is allowed.
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
        if (value > 255) return std::nullopt;
        numbers[index] = value;
        text.remove_prefix(digits);
    }
    // Text left over means more than four numbers: "1.2.3.4.5" leaves ".5" and is refused.
    if (!text.empty()) return std::nullopt;
    return numbers;
}

bool is_loopback_ipv6(const url::Ipv6Address& address) {
    constexpr url::Ipv6Address kUnspecified{};
    constexpr url::Ipv6Address kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
    if (address == kUnspecified || address == kLoopback) return true;
    // IPv4-mapped: ::ffff:a.b.c.d
    for (std::size_t i = 0; i < 5; ++i) {
        if (address[i] != 0) return false;
    }
    if (address[5] != 0xffff) return false;
    const unsigned first_octet = address[6] >> 8;
    return first_octet == 127 || (address[6] == 0 && address[7] == 0);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // A host made only of dots is empty by now and is not loopback.
    if (host.empty()) return false;

    std::string lowered(host);
    for (char& c : lowered) c = ascii_lower(c);
    std::string_view name = lowered;
    // The leading dot in the suffix matters: "app.localhost" matches, "mylocalhost" does not.
    if (name == "localhost" || name.ends_with(".localhost")) return true;

    // IPv6 hosts may come in brackets, which the address parsers below do not get to see.
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (const auto ipv4 = parse_dotted_decimal(name)) {
        // All of 127.x.x.x counts, and so does 0.0.0.0.
        const auto& n = *ipv4;
        return n[0] == 127 || (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0);
    }
    if (const auto ipv6 = url::parse_ipv6(name)) return is_loopback_ipv6(*ipv6);
    return false;
}

// Loopback addresses are not external, so the app's own local pages are never sent to the browser.
// A mailto link needs no host.
bool is_openable_external_link(const url::Url& u) {
    if (u.scheme == "mailto") return true;
    if (u.scheme == "http" || u.scheme == "https") {
        return u.host.has_value() && !is_loopback_host(*u.host);
    }
    return false;
}

bool check_main_download(const url::Url& u) {
    if (u.scheme == "blob" || u.scheme == "data") return true;
    return u.scheme == "http" && u.host && (*u.host == "127.0.0.1" || *u.host == "localhost");
}

LinkOpener once_in_a_span(LinkOpener open_link, std::chrono::milliseconds span,
                          std::function<std::chrono::steady_clock::time_point()> now) {
    struct Handed {
        std::mutex mutex;
        std::map<std::string, std::chrono::steady_clock::time_point> at;
    };
    // Held by a shared pointer because copies of the returned function must share one record.
    auto handed = std::make_shared<Handed>();
    return [handed, span, open_link = std::move(open_link),
            now = std::move(now)](std::string url_text) {
        const auto at = now();
        {
            std::lock_guard lock(handed->mutex);
            // Only links handed on within the span are kept.
            std::erase_if(handed->at, [&](const auto& entry) { return at - entry.second >= span; });
            // A dropped repeat does not renew the time. With a span of 1000 ms, a link at 0 is
            // opened, at 600 dropped, and at 1000 opened again, since its entry has just been
            // erased.
            if (handed->at.contains(url_text)) return;
            handed->at.emplace(url_text, at);
        }
        // Called after the lock is released, so a slow opener does not hold up other links and one
        // that calls back in does not deadlock.
        open_link(std::move(url_text));
    };
}

fw::NavigationAnswer redirect_external_navigation(const url::Url& u, const LinkOpener& open_link) {
    if (is_openable_external_link(u)) {
        // The navigation is refused and the opening is left to the returned action, which owns
        // copies of the opener and the text because it may run after this call's references are
        // gone.
        return {false, [open_link, text = url::href(u)] { open_link(text); }};
    }
    // Anything else stays in the window, including loopback http pages, except for "about" and
    // "data" addresses.
    return u.scheme != "about" && u.scheme != "data";
}

// No new window is ever granted; a qualifying link is opened in the browser as a side effect.
NewWindowDecision handle_new_window_request(const url::Url& u, const LinkOpener& open_link) {
    if (is_openable_external_link(u)) open_link(url::href(u));
    return NewWindowDecision::Deny;
}

void run_open_link_thread(const std::string& url_text, const UriLauncher& launch) {
    if (auto opened = launch(url_text); !opened) report_open_link_failure(opened.error());
}

bool start_open_link_thread(OpenLinkThreads& threads, std::string url_text, UriLauncher launch) {
    // A slot is taken by compare-and-exchange, so the count never passes the limit. With limit 2
    // and one running, two callers may both try to go from 1 to 2; the loser gets the new value 2
    // back and is refused.
    int running = threads.running.load();
    do {
        if (running >= threads.limit) {
            report_open_link_failure("too many links are being opened at once");
            return false;
        }
    } while (!threads.running.compare_exchange_weak(running, running + 1));

    // Holds `threads` by reference, so the counter must outlive the detached thread. The
    // notification wakes anyone waiting on the count.
    auto release = [&threads] {
        threads.running.fetch_sub(1);
        threads.running.notify_all();
    };
    try {
        std::thread([release, url = std::move(url_text), launch = std::move(launch)] {
            run_open_link_thread(url, launch);
            release();
        }).detach();
    } catch (const std::exception& error) {
        // If the thread could not be created its body never runs, so the slot is given back here
        // instead.
        release();
        report_open_link_failure(std::string("no thread could be started: ") + error.what());
        return false;
    }
    return true;
}

void open_link_in_default_browser(std::string url_text) {
    // Never destroyed, so that threads still running at exit can give their slot back.
    static auto* const threads = new OpenLinkThreads;
    // The result is dropped because a refusal or a failed start has already been reported.
    start_open_link_thread(*threads, std::move(url_text), platform::open_uri);
}

}  // namespace corvane::shell
