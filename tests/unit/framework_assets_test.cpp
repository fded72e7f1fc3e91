// The embedded assets: the generated table against the files it came from,
// and the decoder's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/assets.h"
#include "framework/window.h"

namespace corvane::fw {
namespace {

// Binary mode keeps the bytes as they are on disk, so the comparison with a decoded asset is
// exact. A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryFileOfTheSplashFolderRoundTrips) {
    const auto table = embedded_assets();
    const std::filesystem::path splash = std::filesystem::path(CORVANE_SOURCE_DIR) / "splash";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(splash)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Table keys are paths relative to the splash folder, with forward slashes and one leading
        // slash: splash/sub/a.js is looked up as "/sub/a.js".
        const std::string key = "/" + entry.path().lexically_relative(splash).generic_string();
        const auto body = load_asset(*table, key);
        ASSERT_TRUE(body) << key;
        EXPECT_EQ(*body, read_file(entry.path())) << key;
        // The same asset without the leading slash.
        EXPECT_EQ(load_asset(*table, key.substr(1)), body);
    }
    // The loop has shown that each file has an entry; equal counts then show that the table holds
    // no entry without a file.
    EXPECT_EQ(table->size(), files);
    EXPECT_EQ(table->at("/index.html").mime_type, "text/html");
    EXPECT_EQ(load_asset(*table, "/missing.html"), std::nullopt);
}

TEST(EmbeddedAssets, ScriptDigestIsTheShellClientsSha256) {
    const auto hashes = embedded_csp_hashes();
    ASSERT_EQ(hashes.size(), 1u);
    // The 53 characters are 8 for the opening quote and "sha256-", 44 for the Base64 text of a
    // 32-byte digest, and 1 for the closing quote. 32 bytes leave two over after ten groups of
    // three, hence the single "=" of padding checked below.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_TRUE(hashes[0].starts_with("'sha256-"));
    EXPECT_TRUE(hashes[0].ends_with("='"));
}

TEST(DecompressAsset, RefusesBrokenShortLongAndTrailingInput) {
    const auto table = embedded_assets();
    const std::string_view packed = table->at("/index.html").compressed;
    const auto whole = decompress_asset(packed, kMaxAssetSize);
    ASSERT_TRUE(whole);

    // One byte short and one byte too many both fail: the compressed stream must end exactly where
    // the input ends.
    EXPECT_EQ(decompress_asset(packed.substr(0, packed.size() - 1), kMaxAssetSize), std::nullopt);
    EXPECT_EQ(decompress_asset(std::string(packed) + "x", kMaxAssetSize), std::nullopt);
    EXPECT_EQ(decompress_asset("not brotli at all", kMaxAssetSize), std::nullopt);
    // The size limit is inclusive: one byte less than the decoded page refuses it, and exactly its
    // size lets it through unchanged.
    EXPECT_EQ(decompress_asset(packed, whole->size() - 1), std::nullopt);
    EXPECT_EQ(decompress_asset(packed, whole->size()), whole);
}

TEST(AssetOrigin, OnlyTheCustomSchemeCounts) {
    struct Case {
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {"corvane-asset://localhost/index.html", true},
        {"corvane-asset://localhost/other?x#y", true},
        {"http://localhost/index.html", false},
        {"http://127.0.0.1:7824/", false},
        {"file:///index.html", false},
    };
    for (const auto& c : cases) {
        const auto parsed = url::parse(c.address);
        ASSERT_TRUE(parsed) << c.address;
        EXPECT_EQ(is_asset_origin(*parsed), c.local) << c.address;
    }
}

TEST(WindowUrl, AssetPathsBecomeLocalPagesAndAbsoluteUrlsStay) {
    EXPECT_EQ(url::href(resolve_window_url("index.html").value()),
              "corvane-asset://localhost/index.html");
    EXPECT_EQ(url::href(resolve_window_url("/sub/page.html?x").value()),
              "corvane-asset://localhost/sub/page.html?x");
    EXPECT_EQ(url::href(resolve_window_url("http://127.0.0.1:7824/?view=browser").value()),
              "http://127.0.0.1:7824/?view=browser");
}

}  // namespace
}  // namespace corvane::fw
