// The browser settings file at its largest, each side beside a baseline that
// does the same work, in turns.
//
// Usage: bench_settings [rounds]
// The model is as large as the limits let it grow: 16 profiles with labels of
// 80 four-byte characters, 500 ad keys of 253 bytes, 16 sign-in records of
// 120-character texts, 16 store profiles and 256 approved origins.
// 1. The text: serialize_settings + parse_settings against nlohmann::json's
//    dump(2) + parse of the same document.
// 2. The file: write_browser_settings_file against the model's conversion to
//    text (serialize_settings) followed by the same atomic replace
//    (platform::replace_file_atomically, mode 0600) into a folder of its
//    own. Both start from the model, so the ratio is what the save adds to
//    that work (its lock, size check and folder check); the conversion's own
//    cost is the first comparison's.
// Each round times both sides once, and the side that goes first changes
// every round. The text sides are compared by their medians; the file sides
// by the median of the rounds' ratios, as the flush to the disk takes from 1
// to 8 ms with what else the machine writes, and the two sides of one round
// meet the same disk.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/settings.h"
#include "common/json.h"
#include "platform/files.h"

namespace {

using corvane::browser::BrowserSettings;
using Clock = std::chrono::steady_clock;

std::string padded(std::string head, std::size_t size, char fill) {
    head.resize(size, fill);
    return head;
}

BrowserSettings largest_model() {
    BrowserSettings s;
    std::string label;
    for (int i = 0; i < 80; ++i) label += "\xF0\x9F\x98\x80";  // U+1F600
    for (int i = 0; i < 16; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0b7c5e2a-93f1-4c1e-8a4b-2f6d1e9c%04x", i);
        s.profiles.push_back({id, label});
        s.profile_store[id] = padded("store-" + std::to_string(i), 36, 's');
        s.sign_ins[id] = {padded("Browser", 120, 'b'), padded("browser-id", 120, 'i'),
                          padded("Profile", 120, 'p'), padded("Key", 120, 'k'),
                          1700000000000ULL + static_cast<unsigned>(i), 300, 4000};
    }
    for (int i = 0; i < 256; ++i) {
        s.approved_origins.push_back("https://origin-" + std::to_string(i) + ".example.com");
    }
    // Four labels: 63 + 63 + 63 + 61 bytes and three dots, 253 in all.
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        s.ads_allowed.insert(std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                             padded("c" + n, 63, 'c') + "." + padded("d" + n, 61, 'd'));
    }
    s.search_engine = "ecosia";
    s.docked = false;
    s.sign_in_offer_answered = true;
    return s;
}

template <class F>
double time_ns(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of the rounds' ratios a[i] / b[i].
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) ratios.push_back(a[i] / b[i]);
    return median(std::move(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const BrowserSettings model = largest_model();
    const std::string text = corvane::browser::serialize_settings(model);
    const corvane::Json document = *corvane::json::parse(text);

    std::size_t checksum = 0;
    std::vector<double> ours_text, theirs_text;
    // Runs one round of `a` and `b`, `a` first in even rounds.
    const auto in_turns = [](int round, auto&& a, auto&& b) {
        if (round % 2 == 0) {
            a();
            b();
        } else {
            b();
            a();
        }
    };
    for (int r = 0; r < rounds; ++r) {
        in_turns(
            r,
            [&] {
                ours_text.push_back(time_ns([&] {
                    const std::string out = corvane::browser::serialize_settings(model);
                    const auto back = corvane::browser::parse_settings(out);
                    checksum += out.size() + back.settings.ads_allowed.size();
                }));
            },
            [&] {
                theirs_text.push_back(time_ns([&] {
                    const std::string out = document.dump(2);
                    const auto back = corvane::Json::parse(out, nullptr, false);
                    checksum += out.size() + back.size();
                }));
            });
    }

    const fs::path dir = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ours_path = dir / "ours" / "settings.json";
    const fs::path theirs_path = dir / "theirs" / "settings.json";
    fs::create_directories(theirs_path.parent_path());
    std::vector<double> ours_file, theirs_file;
    for (int r = 0; r < rounds; ++r) {
        in_turns(
            r,
            [&] {
                ours_file.push_back(time_ns([&] {
                    const auto lock = corvane::browser::lock_settings_saves();
                    if (!corvane::browser::write_browser_settings_file(lock, ours_path, model)) {
                        std::abort();
                    }
                }));
            },
            [&] {
                theirs_file.push_back(time_ns([&] {
                    const std::string out = corvane::browser::serialize_settings(model);
                    if (!corvane::platform::replace_file_atomically(theirs_path, out, 0600)) {
                        std::abort();
                    }
                }));
            });
    }
    fs::remove_all(dir);

    const double a = median(ours_text), b = median(theirs_text);
    const double c = median(ours_file), d = median(theirs_file);
    std::printf("document: %zu bytes, %d rounds (checksum %zu)\n", text.size(), rounds, checksum);
    std::printf("serialize_settings + parse_settings: %10.0f ns\n", a);
    std::printf("nlohmann dump(2) + parse:            %10.0f ns\n", b);
    std::printf("ratio: %.2f (limit 1.50)\n", a / b);
    std::printf("write_browser_settings_file:         %10.0f ns\n", c);
    std::printf("serialize_settings + atomic replace: %10.0f ns\n", d);
    std::printf("median ratio: %.2f (limit 1.10)\n", median_ratio(ours_file, theirs_file));
    return 0;
}
