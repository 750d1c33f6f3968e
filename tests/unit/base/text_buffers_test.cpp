#include "base/text_buffers.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace kobalune {
namespace {

// The kept buffers are the process's own; each test starts with none.
class TextBuffersTest : public ::testing::Test {
protected:
    void SetUp() override { drop_kept_text_buffers(); }
    void TearDown() override { drop_kept_text_buffers(); }

    static std::string filled(size_t capacity)
    {
        std::string text = take_text_buffer(capacity);
        text.assign(capacity, 'x');
        return text;
    }
};

TEST_F(TextBuffersTest, TheSmallestKeptBufferThatFitsIsTakenEmpty)
{
    std::string small = filled(256 * 1024);
    std::string large = filled(1024 * 1024);
    const char* small_data = small.data();
    const char* large_data = large.data();
    give_back_text_buffer(std::move(large));
    give_back_text_buffer(std::move(small));
    EXPECT_GE(kept_text_bytes(), (256 + 1024) * 1024u);

    std::string first = take_text_buffer(200 * 1024);
    EXPECT_EQ(first.data(), small_data) << "the smaller buffer serves the smaller text";
    EXPECT_TRUE(first.empty()) << "a kept buffer comes back without its old text";
    std::string second = take_text_buffer(200 * 1024);
    EXPECT_EQ(second.data(), large_data);
    EXPECT_EQ(kept_text_bytes(), 0u);

    // Nothing kept fits: a new buffer.
    give_back_text_buffer(std::move(first));
    std::string third = take_text_buffer(512 * 1024);
    EXPECT_NE(third.data(), small_data);
    EXPECT_GE(third.capacity(), 512 * 1024u);
}

TEST_F(TextBuffersTest, APayloadThatGrowsALittleFitsTheLastOnesBuffer)
{
    // A new overlay or a longer name makes the next payload a little longer.
    std::string last = take_text_buffer(1024 * 1024);
    last.assign(1024 * 1024, 'x');
    const char* data = last.data();
    give_back_text_buffer(std::move(last));
    std::string next = take_text_buffer(1024 * 1024 + 20 * 1024);
    EXPECT_EQ(next.data(), data);
}

TEST_F(TextBuffersTest, OnlyLargeBuffersAreKeptAndNotTooMany)
{
    give_back_text_buffer(std::string(1000, 'x'));
    EXPECT_EQ(kept_text_bytes(), 0u) << "small texts are left to the allocator";
    std::string too_large;
    too_large.reserve(MaxKeptTextBytes + 1);
    give_back_text_buffer(std::move(too_large));
    EXPECT_EQ(kept_text_bytes(), 0u);

    // One more than may be kept: the oldest goes.
    std::vector<const char*> given;
    for (size_t i = 0; i <= MaxKeptTextBuffers; ++i) {
        std::string text = filled(MinKeptTextBuffer);
        given.push_back(text.data());
        give_back_text_buffer(std::move(text));
    }
    std::set<const char*> kept;
    for (size_t i = 0; i < MaxKeptTextBuffers; ++i)
        kept.insert(take_text_buffer(MinKeptTextBuffer).data());
    EXPECT_EQ(kept, std::set<const char*>(given.begin() + 1, given.end())) << "all but the oldest were kept";
    EXPECT_EQ(kept_text_bytes(), 0u);

    // Two buffers that together pass the byte bound: the older one goes.
    size_t big = MaxKeptTextBytes / 2 + 1;
    std::string older = take_text_buffer(big);
    std::string newer = take_text_buffer(big);
    const char* newer_data = newer.data();
    give_back_text_buffer(std::move(older));
    give_back_text_buffer(std::move(newer));
    EXPECT_LE(kept_text_bytes(), MaxKeptTextBytes);
    EXPECT_EQ(take_text_buffer(big).data(), newer_data);
    EXPECT_EQ(kept_text_bytes(), 0u);
}

} // namespace
} // namespace kobalune
