/*
 * Drives the process-wide store of spare text buffers through its take, give-back and drop calls.
 * Strings reach the store by move, which hands over the allocation, so a data pointer noted
 * earlier tells whether a later take got the same buffer, while kept_text_bytes shows what is
 * still held. That state outlives a test, so the fixture clears it on both sides, and within a
 * test the steps build on what earlier ones left there.
 */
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

    // Fills the buffer to the size asked for, without a new allocation, so that a later take has
    // old text to clear.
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
    // The large one goes back first, so a store that handed out its oldest buffer would fail the
    // check on the first take.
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
    // This asks for 1,069,056 bytes against 1,048,576 before: the same pointer can only come back
    // if the first buffer had spare room.
    std::string next = take_text_buffer(1024 * 1024 + 20 * 1024);
    EXPECT_EQ(next.data(), data);
}

TEST_F(TextBuffersTest, OnlyLargeBuffersAreKeptAndNotTooMany)
{
    give_back_text_buffer(std::string(1000, 'x'));
    EXPECT_EQ(kept_text_bytes(), 0u) << "small texts are left to the allocator";
    std::string too_large;
    // Only reserved, with no text written: its capacity alone puts it over the bound.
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
    // For a bound of 10 or 11 bytes, each would ask for 6 and the pair for 12. Both are taken
    // before either goes back; otherwise the second take could get the first one's buffer.
    std::string older = take_text_buffer(big);
    std::string newer = take_text_buffer(big);
    const char* newer_data = newer.data();
    give_back_text_buffer(std::move(older));
    give_back_text_buffer(std::move(newer));
    EXPECT_LE(kept_text_bytes(), MaxKeptTextBytes);
    EXPECT_EQ(take_text_buffer(big).data(), newer_data);
    EXPECT_EQ(kept_text_bytes(), 0u);
}

TEST_F(TextBuffersTest, KeptBuffersAreFreedOnlyOnceTheyHaveGoneUnusedForAWhile)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    constexpr auto idle = std::chrono::seconds(30);
    EXPECT_EQ(drop_idle_text_buffers(Clock::now() + idle), 0u) << "nothing kept, nothing freed";

    // A burst: a payload given back, then another taken and given back. The
    // idle time counts from the last of them.
    auto first_use = Clock::now();
    give_back_text_buffer(filled(MinKeptTextBuffer));
    std::string next = take_text_buffer(1024);
    next = take_text_buffer(MinKeptTextBuffer);
    next.assign(MinKeptTextBuffer, 'x');
    // Giving back takes no time argument, so the test brackets the moment. With readings of 5.000
    // s and 5.002 s, the buffer must still be kept at 34.999 s and be freed at 35.002 s.
    auto before_last = Clock::now();
    give_back_text_buffer(std::move(next));
    auto after_last = Clock::now();
    size_t kept = kept_text_bytes();
    ASSERT_GE(kept, MinKeptTextBuffer);

    struct Case {
        const char* what;
        Clock::time_point now;
        bool freed;
    };
    // The order matters: the rows share one store, so the one that frees must come last.
    const Case cases[] = {
        { "idle since the first use, not since the last", first_use + idle, false },
        { "just short of the idle time after the last use", before_last + idle - milliseconds(1), false },
        { "the idle time after the last use", after_last + idle, true },
    };
    for (const Case& c : cases) {
        size_t freed = drop_idle_text_buffers(c.now, idle);
        EXPECT_EQ(freed, c.freed ? kept : 0u) << c.what;
        EXPECT_EQ(kept_text_bytes(), c.freed ? 0u : kept) << c.what;
    }

    // Freed buffers are gone: the next payload gets a new one.
    std::string fresh = take_text_buffer(MinKeptTextBuffer);
    // A taken buffer belongs to the caller and does not count as kept.
    EXPECT_EQ(kept_text_bytes(), 0u);
    EXPECT_GE(fresh.capacity(), MinKeptTextBuffer);
}

} // namespace
} // namespace kobalune
