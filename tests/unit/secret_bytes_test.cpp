/*
 * Checks that a secret's buffer is zeroed before it is released. A hook set by the fixture logs
 * the size of each released buffer and whether its bytes were all zero, and the tests compare that
 * log after a move, an assignment, the end of a scope and an explicit clear.
 */
#include "common/secret_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace corvane {
namespace {

static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_assignable_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);

std::vector<std::pair<std::size_t, bool>> released;  // size, all zero

// Has to inspect the bytes during the call, as the buffer may be gone once it returns.
void on_release(const char* bytes, std::size_t size) {
    released.emplace_back(size, std::all_of(bytes, bytes + size, [](char c) { return c == 0; }));
}

class SecretBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        released.clear();
        set_secret_release_hook(on_release);
    }
    void TearDown() override { set_secret_release_hook(nullptr); }
};

TEST_F(SecretBytesTest, EveryBufferIsWipedBeforeItIsFreed) {
    {
        SecretBytes a("first secret");
        EXPECT_EQ(a.view(), "first secret");

        SecretBytes b(std::move(a));  // the buffer moves; nothing is freed
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(b.view(), "first secret");
        EXPECT_TRUE(released.empty());

        b = SecretBytes("second");  // the old buffer is wiped and freed
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], std::make_pair(std::size_t{12}, true));
        EXPECT_EQ(b.view(), "second");

        SecretBytes& same = b;
        b = std::move(same);  // self-assignment keeps the value
        EXPECT_EQ(b.view(), "second");

        SecretBytes empty("");
        EXPECT_TRUE(empty.empty());
    }
    // The end of the scope released b's buffer, the 6 bytes of "second"; a had already given its
    // own away.
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1], std::make_pair(std::size_t{6}, true));
}

TEST_F(SecretBytesTest, ClearWipesAtOnce) {
    // The explicit length keeps the byte after the nul, which a plain C string would lose.
    SecretBytes secret(std::string_view("a\0b", 3));
    EXPECT_EQ(secret.size(), 3u);
    secret.clear();
    EXPECT_TRUE(secret.empty());
    // The object is still alive, so this release came from clear() and not from the destructor.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], std::make_pair(std::size_t{3}, true));
}

}  // namespace
}  // namespace corvane
