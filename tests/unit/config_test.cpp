/*
 * Checks the application context assembled at start-up: the main window, plugin settings, update
 * key and default icon. Most tests build a context from an empty asset table and one script hash,
 * then read its fields. The key test instead takes the update key through two rounds of base64
 * decoding down to its raw bytes, using the small decoder defined first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/application.h"

namespace corvane::config {
namespace {

// Standard base64 with padding; none on any other character.
std::optional<std::string> base64_decode(std::string_view text) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Each character adds six bits, and a byte leaves as soon as eight are waiting. For "QQ=="
    // both letters have index 16, so bits is 1040 with count 12. The count drops to 4, 1040 >> 4
    // is 65, and the result is "A" with four spare bits discarded. Older bits may shift out of the
    // 32-bit value, since fewer than eight are pending after each step.
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const auto index = kAlphabet.find(c);
        // Once a padding sign has been seen, any further letter is refused, so padding can stand
        // only at the end.
        if (index == std::string_view::npos || padding > 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(index);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // A last group needs at least two letters to make a byte, so "A===" is refused.
    if (padding > 2) {
        return std::nullopt;
    }
    return out;
}

fw::ApplicationContext context() {
    return build_application_context(std::make_shared<fw::AssetTable>(), {"'sha256-x'"});
}

TEST(Config, MainWindow) {
    const auto ctx = context();
    // Stops the test here if the count differs, because front() on an empty list is undefined.
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const fw::WindowConfig& main = ctx.config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.create);  // the setup step creates it
    EXPECT_FALSE(main.center);
    EXPECT_EQ(main.width, 1320);
    EXPECT_EQ(main.height, 900);
    EXPECT_EQ(main.min_width, 720);
    EXPECT_EQ(main.min_height, 480);
    EXPECT_EQ(main.url, "index.html");

    ASSERT_TRUE(main.user_agent.has_value());
    EXPECT_EQ(main.user_agent->size(), 101u);
    EXPECT_TRUE(main.user_agent->ends_with(" CorvaneDesktop/0.8.0"));
    EXPECT_TRUE(main.user_agent->starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64) "));
    EXPECT_EQ(*main.user_agent, kUserAgent);
}

TEST(Config, ContextCarriesItsInputsAndPlugins) {
    auto assets = std::make_shared<fw::AssetTable>();
    const auto ctx = build_application_context(assets, {"'sha256-x'"});
    // Compares pointers: the context shares the caller's asset table and does not hold a copy of
    // it.
    EXPECT_EQ(ctx.assets, assets);
    EXPECT_EQ(ctx.csp_hashes, std::vector<std::string>{"'sha256-x'"});
    EXPECT_TRUE(ctx.config.global_page_api);
    EXPECT_NE(kIdentifier.find("corvane"), std::string_view::npos);

    // Deep links of the scheme "corvane" only; the update key is given in code.
    ASSERT_EQ(kDeepLinkSchemes.size(), 1u);
    EXPECT_EQ(kDeepLinkSchemes[0], "corvane");
    EXPECT_EQ(ctx.config.plugins.at("deep-link"),
              Json::parse(R"({"desktop":{"schemes":["corvane"]}})"));
    EXPECT_EQ(ctx.config.plugins.at("updater"), Json::parse(R"({"pubkey":""})"));
    EXPECT_EQ(ctx.config.plugins.size(), 2u);
}

TEST(Config, UpdateVerificationKeyIsAMinisignPublicKey) {
    const std::string key = update_verification_key();
    EXPECT_EQ(key.size(), 152u);
    EXPECT_NE(kUpdateVerificationKey, key);  // the compiled-in text is trimmed before use

    const auto file = base64_decode(key);
    ASSERT_TRUE(file.has_value());
    // The decoded key is a text of two lines, a comment and a second base64 string, each ended by
    // a newline.
    const auto first_end = file->find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const std::string comment = file->substr(0, first_end);
    const std::string second = file->substr(first_end + 1);
    ASSERT_TRUE(second.ends_with("\n"));

    // The final newline is cut off because the decoder rejects any character outside its alphabet.
    const auto blob = base64_decode(second.substr(0, second.size() - 1));
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ(blob->size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(blob->substr(0, 2), "Ed");

    // The comment names the key id as minisign prints it (little-endian, upper-case hex).
    std::string id;
    // Bytes 2 to 9 hold the key id and are read backwards, so stored bytes 01 02 to 08 print as
    // 0807060504030201. The cast to unsigned char matters where char is signed: a byte such as
    // 0xF0 would otherwise widen to FFFFFFF0 and be cut to "FF" by the three-byte buffer.
    for (int i = 9; i >= 2; --i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>((*blob)[i]));
        id += hex;
    }
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + id);
}

TEST(Config, DefaultWindowIcon) {
    const auto ctx = context();
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    const fw::RgbaImage& icon = *ctx.default_window_icon;
    EXPECT_GT(icon.width, 0u);
    EXPECT_EQ(icon.width, icon.height);
    // Four bytes per pixel. The size must match before the pixels are indexed below.
    ASSERT_EQ(icon.pixels.size(), std::size_t{icon.width} * icon.height * 4);
    // Rounded corners are transparent; the middle is opaque.
    EXPECT_EQ(icon.pixels[3], 0);
    // Row times width plus column, times four, gives the first byte of the middle pixel, and its
    // alpha lies three bytes on. For a 4 by 4 icon that is (2 * 4 + 2) * 4 = 40, so alpha is at
    // 43.
    const std::size_t middle = (std::size_t{icon.height} / 2 * icon.width + icon.width / 2) * 4;
    EXPECT_EQ(icon.pixels[middle + 3], 255);
}

}  // namespace
}  // namespace corvane::config
