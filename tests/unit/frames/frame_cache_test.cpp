#include "frames/frame_cache.h"

#include "base/fs.h"
#include "frames/frame_file.h"
#include "frames/loop.h"
#include "platform/headless/headless_frame_baker.h"
#include "test_support.h"

#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kobalune {
namespace {

namespace fs = std::filesystem;
using frames::FrameCache;
using frames::FrameCacheOptions;
using frames::FrameRequest;
using frames::LoopPlan;
using platform::AnimationPeriod;
using platform::HeadlessFrameBaker;

constexpr char Art[] = "<svg xmlns='http://www.w3.org/2000/svg'><circle r='4'/></svg>";
/// The 16-byte BLAKE2b hash of Art (b2sum -l 128), as the frames files of SVG pictures have always been named.
constexpr char SvgArtHash[] = "d8b96a8be6e18fed3eb8782e82f0ced3";

FrameRequest request(std::string art = Art, std::string state = "idle", double size = 4, double scale = 1)
{
    return { std::move(art), std::move(state), size, size, scale };
}

std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (auto& entry : fs::directory_iterator(folder, error))
        files.push_back(entry.path().filename());
    return files;
}

TEST(FrameLoop, PlansFromThePeriods)
{
    struct Case {
        const char* name;
        std::vector<AnimationPeriod> periods;
        LoopPlan::Kind kind;
        std::optional<uint64_t> loop_ms;
        size_t frames;
    };
    const Case cases[] = {
        { "no animation", {}, LoopPlan::Kind::Still, std::nullopt, 1 },
        { "one period", { { 2400, {} } }, LoopPlan::Kind::Repeats, 2400, 72 },
        { "common multiple", { { 2400, {} }, { 1600, {} }, { 3200, {} } }, LoopPlan::Kind::Repeats, 9600, 288 },
        // 0.34 s alternating, as the engine reports it in floating point.
        { "rounded to milliseconds", { { 0.34 * 1000 * 2, {} }, { 1800 - 1e-9, {} } }, LoopPlan::Kind::TooLong, 30600, 0 },
        { "too long for the budget", { { 1100, {} }, { 800, {} }, { 600, {} }, { 900, {} } }, LoopPlan::Kind::TooLong, 79200, 0 },
        { "within a day's reach or not", { { 86'399'999, {} }, { 86'399'998, {} } }, LoopPlan::Kind::TooLong, std::nullopt, 0 },
        { "an animation that ends", { { 1000, {} }, { 500, 1500.0 } }, LoopPlan::Kind::Ends, std::nullopt, 0 },
        { "periods too short to count are left out", { { 0.1, {} }, { 1000, {} } }, LoopPlan::Kind::Repeats, 1000, 30 },
        // 19.2 s at 30 fps is 576 frames: within the 600 of the budget.
        { "the longest loop that fits", { { 6400, {} }, { 4800, {} } }, LoopPlan::Kind::Repeats, 19200, 576 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = frames::plan_loop(c.periods, 30, 600);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.loop_ms, c.loop_ms);
        EXPECT_EQ(plan.frames, c.frames);
    }
}

TEST(FrameLoop, FramesAreSpreadEvenlySoTheLoopHasNoSeam)
{
    // 1000 ms at 24 fps is 24 frames, 41.67 ms apart; the 25th would be the first again.
    auto plan = frames::plan_loop({ { 1000, {} } }, 24, 600);
    ASSERT_EQ(plan.frames, 24u);
    EXPECT_DOUBLE_EQ(frames::frame_time_ms(plan, 0), 0);
    EXPECT_DOUBLE_EQ(frames::frame_time_ms(plan, 12), 500);
    EXPECT_NEAR(frames::frame_time_ms(plan, 23), 1000 - 1000.0 / 24, 1e-9);
}

TEST(FrameTimeline, LaysFramesWithDelaysOfTheirOwnOnTheirCommonStep)
{
    using Kind = frames::FrameTimeline::Kind;
    struct Case {
        const char* name;
        std::vector<double> delays;
        Kind kind;
        double loop_ms;
        std::vector<size_t> spans;
    };
    const Case cases[] = {
        { "a still picture", { 100 }, Kind::Still, 0, { 1 } },
        // GIF delays come in hundredths of a second: a grid of 10 ms.
        { "a GIF's delays", { 40, 100, 250 }, Kind::Repeats, 390, { 4, 10, 25 } },
        { "equal delays", { 80, 80, 80, 80 }, Kind::Repeats, 320, { 1, 1, 1, 1 } },
        // An animated PNG's delay is a fraction of a second.
        { "thirds of 100 ms", { 100.0 / 3, 100.0 / 3, 100 }, Kind::Repeats, 500.0 / 3, { 1, 1, 3 } },
        // A decoder that rounds to microseconds.
        { "thirds rounded to microseconds", { 33.333, 66.667 }, Kind::Repeats, 100, { 1, 2 } },
        // 10.3 and 10.7 share no step of a millisecond: each frame's end is rounded to one.
        { "no common step of a millisecond", { 10.3, 10.7 }, Kind::Repeats, 21, { 10, 11 } },
        { "a loop longer than 20 s", { 15000, 5010 }, Kind::TooLong, 20010, {} },
        { "more frames than a loop holds", std::vector<double>(601, 20), Kind::TooMany, 12020, {} },
        { "a delay that is no time", { 100, 0 }, Kind::Unreadable, 0, {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto timeline = frames::plan_frame_timeline(c.delays, 20000, 600);
        EXPECT_EQ(timeline.kind, c.kind);
        EXPECT_NEAR(timeline.loop_ms, c.loop_ms, 1e-9);
        EXPECT_EQ(timeline.spans, c.spans);
    }
}

TEST(FrameKey, NamesTheContentStateSizeAndScale)
{
    auto base = frames::frame_key(request());
    EXPECT_EQ(base.content_hash.size(), 32u);
    EXPECT_EQ(frames::frame_key(request()).file_name(), base.file_name());
    struct Case {
        const char* name;
        FrameRequest other;
    };
    const Case differing[] = {
        { "another picture", request(std::string(Art) + " ") },
        { "another state", request(Art, "walk") },
        { "another size", request(Art, "idle", 5) },
        { "another scale", request(Art, "idle", 4, 2) },
        // The same device pixels at another scale are still another key.
        { "same pixels, other scale", { Art, "idle", 8, 8, 0.5 } },
        { "a state that looks like a path", request(Art, "../idle") },
    };
    for (auto& c : differing) {
        SCOPED_TRACE(c.name);
        auto key = frames::frame_key(c.other);
        EXPECT_NE(key.file_name(), base.file_name());
        EXPECT_EQ(key.file_name().find('/'), std::string::npos);
    }
    // What names a picture file or a sequence, beyond its bytes.
    auto gif = [](std::string bytes) {
        auto r = request(std::move(bytes));
        r.media_type = "image/gif";
        return r;
    };
    auto sequence = [](std::vector<std::string> pictures, double fps) {
        auto r = request("");
        r.sequence = std::move(pictures);
        r.sequence_fps = fps;
        return r;
    };
    const std::pair<const char*, std::pair<FrameRequest, FrameRequest>> kinds[] = {
        { "the same bytes as an SVG text and as a GIF", { request("GIF89a"), gif("GIF89a") } },
        { "the same bytes as a GIF and as a WebP", { gif("RIFF"), [] { auto r = request("RIFF"); r.media_type = "image/webp"; return r; }() } },
        { "a sequence in another order", { sequence({ "a", "b" }, 12), sequence({ "b", "a" }, 12) } },
        { "a sequence at another rate", { sequence({ "a", "b" }, 12), sequence({ "a", "b" }, 24) } },
        // The pictures are not simply joined: "ab" + "c" is not "a" + "bc".
        { "a sequence cut elsewhere", { sequence({ "ab", "c" }, 12), sequence({ "a", "bc" }, 12) } },
    };
    for (auto& [name, pair] : kinds) {
        SCOPED_TRACE(name);
        EXPECT_NE(frames::frame_key(pair.first).file_name(), frames::frame_key(pair.second).file_name());
    }
    // An SVG text's key is what it always was, so the files already written
    // are found: the picture's own hash, whether the type is given or not.
    auto typed = request();
    typed.media_type = "image/svg+xml";
    EXPECT_EQ(frames::frame_key(typed).file_name(), base.file_name());
    EXPECT_EQ(base.content_hash, SvgArtHash);

    auto scaled = frames::frame_key({ Art, "idle", 180, 120, 1.5 });
    EXPECT_EQ(scaled.width, 270);
    EXPECT_EQ(scaled.height, 180);
    EXPECT_EQ(scaled.scale_percent, 150);
}

class FrameCacheTest : public ::testing::Test {
protected:
    FrameCacheOptions options(size_t budget = 64u << 20)
    {
        FrameCacheOptions o;
        o.folder = m_dir.path() / "frames";
        o.memory_budget_bytes = budget;
        // The frame counts below are at 30 a second; the art's own rate has tests of its own.
        o.frames_per_second = 30;
        return o;
    }
    fs::path folder() const { return m_dir.path() / "frames"; }

    testing::TempDir m_dir;
};

// 1000 ms at 30 fps is 30 frames; the headless frames change every 100 ms,
// so 10 of them are distinct.
TEST_F(FrameCacheTest, BakesTheFirstFrameAtOnceTheRestInOrderAndWritesTheStripOnce)
{
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error()) << strip.error().message;
    ASSERT_NE((*strip)->frame(0), nullptr);
    EXPECT_EQ((*strip)->frame_count(), 30u);
    EXPECT_EQ((*strip)->loop_ms(), 1000);

    cache.wait_idle();
    ASSERT_TRUE((*strip)->is_complete());
    EXPECT_EQ((*strip)->distinct_count(), 10u);
    EXPECT_EQ(baker.frames_baked(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, (*strip)->frame(i)->pixels.data(), 4);
        EXPECT_EQ(pixel, baker.pixel_at(Art, 1000.0 * i / 30)) << "frame " << i;
    }
    // The loop wraps, in both directions.
    EXPECT_EQ((*strip)->frame_at(1000 + 510), (*strip)->frame(15));
    EXPECT_EQ((*strip)->frame_at(-10), (*strip)->frame(29));

    // One complete file, no temp file beside it.
    auto files = files_in(folder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], frames::frame_key(request()).file_name());

    // A second request is served from memory.
    auto again = cache.frames(request());
    ASSERT_FALSE(again.is_error());
    EXPECT_EQ(again->get(), strip->get());
    EXPECT_EQ(baker.opened(), 1u);
}

TEST_F(FrameCacheTest, ANewSessionReadsTheFolderInsteadOfBaking)
{
    std::vector<std::string> baked;
    {
        HeadlessFrameBaker baker;
        FrameCache cache(options(), baker);
        auto strip = cache.frames(request());
        ASSERT_FALSE(strip.is_error());
        cache.wait_idle();
        for (size_t i = 0; i < (*strip)->frame_count(); ++i)
            baked.push_back((*strip)->frame(i)->pixels);
    }
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    EXPECT_EQ(baker.opened(), 0u);
    ASSERT_TRUE((*strip)->is_complete());
    ASSERT_EQ((*strip)->frame_count(), baked.size());
    EXPECT_EQ((*strip)->distinct_count(), 10u);
    for (size_t i = 0; i < baked.size(); ++i)
        EXPECT_EQ((*strip)->frame(i)->pixels, baked[i]) << "frame " << i;
}

TEST_F(FrameCacheTest, ABakeThatFailsHalfwayWritesNothingAndIsTriedAgain)
{
    HeadlessFrameBaker baker;
    baker.fail_bakes_after(9); // the first frame, then one batch of 8
    testing::LogCapture logs;
    FrameCache cache(options(), baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    cache.wait_idle();
    EXPECT_EQ((*strip)->baked_count(), 9u);
    EXPECT_FALSE((*strip)->is_complete());
    // What was baked still shows: a later time gets the last frame there is.
    EXPECT_EQ((*strip)->frame_at(900), (*strip)->frame(8));
    EXPECT_TRUE(files_in(folder()).empty());
    EXPECT_TRUE(logs.contains("stopped after 9 of 30"));

    baker.fail_bakes_after(std::nullopt);
    auto again = cache.frames(request());
    ASSERT_FALSE(again.is_error());
    cache.wait_idle();
    EXPECT_NE(again->get(), strip->get());
    EXPECT_TRUE((*again)->is_complete());
    EXPECT_EQ(baker.opened(), 2u);
    EXPECT_EQ(files_in(folder()).size(), 1u);
}

TEST_F(FrameCacheTest, ADamagedFileIsBakedAgainAndReplaced)
{
    {
        HeadlessFrameBaker baker;
        FrameCache cache(options(), baker);
        ASSERT_FALSE(cache.frames(request()).is_error());
        cache.wait_idle();
    }
    fs::path file = folder() / frames::frame_key(request()).file_name();
    auto bytes = read_file(file);
    ASSERT_FALSE(bytes.is_error());
    testing::write_text(file, bytes->substr(0, bytes->size() - 7));

    HeadlessFrameBaker baker;
    testing::LogCapture logs;
    FrameCache cache(options(), baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    cache.wait_idle();
    EXPECT_EQ(baker.opened(), 1u);
    EXPECT_TRUE(logs.contains("is unusable"));
    auto replaced = read_file(file);
    ASSERT_FALSE(replaced.is_error());
    EXPECT_EQ(*replaced, *bytes);
}

// A packed strip gives back each frame byte for byte, in less memory; one
// not complete stays as it is.
TEST(FrameStrip, APackedStripGivesBackEachFrameAsItWas)
{
    auto pixels = [](uint32_t seed) {
        std::string out(8 * 6 * 4, '\0');
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>(i < 64 ? 0 : (seed * 31 + i / 7) & 0xff);
        return out;
    };
    frames::FrameStrip strip(8, 6, 300, 4);
    for (uint32_t seed : { 1u, 2u, 3u }) {
        strip.append({ 8, 6, pixels(seed) });
        EXPECT_FALSE(strip.pack_pixels()) << "not complete";
    }
    strip.append({ 8, 6, pixels(1) });
    size_t raw = strip.bytes();
    ASSERT_TRUE(strip.pack_pixels());
    EXPECT_FALSE(strip.pack_pixels()) << "packed already";
    EXPECT_TRUE(strip.is_packed());
    EXPECT_TRUE(strip.has_pixels());
    EXPECT_LT(strip.bytes(), raw);
    EXPECT_EQ(strip.frame(0), strip.frame(3));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(strip.frame(i)->pixels.empty());
        EXPECT_EQ(strip.frame(i)->width, 8);
        std::string out(8 * 6 * 4, '\x55');
        ASSERT_TRUE(strip.read_pixels(strip.frame(i), std::span(reinterpret_cast<uint8_t*>(out.data()), out.size())));
        EXPECT_EQ(out, pixels(static_cast<uint32_t>(i % 3 + 1)));
    }
    std::string small(10, '\0');
    EXPECT_FALSE(strip.read_pixels(strip.frame(0), std::span(reinterpret_cast<uint8_t*>(small.data()), small.size()))) << "a buffer of another size";
    platform::Frame foreign { 8, 6, pixels(1) };
    std::string out(8 * 6 * 4, '\0');
    EXPECT_FALSE(strip.read_pixels(&foreign, std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()))) << "a frame of another strip";
}

/// A strip of 2x2 frames whose frames 0 and 2 are one.
std::unique_ptr<frames::FrameStrip> three_frames()
{
    auto strip = std::make_unique<frames::FrameStrip>(2, 2, 100, 3);
    for (uint32_t value : { 1u, 2u, 1u })
        strip->append({ 2, 2, std::string(16, static_cast<char>(value)) });
    return strip;
}

// The file holds each distinct frame packed, and reading it gives a packed
// strip that unpacks to the frames baked; a strip packed or not is written
// the same.
TEST(FrameFile, KeepsTheFramesPackedAsTheStripKeepsThem)
{
    auto unpacked = three_frames();
    auto packed = three_frames();
    ASSERT_TRUE(packed->pack_pixels());
    std::string file = frames::encode_strip(*packed);
    EXPECT_EQ(frames::encode_strip(*unpacked), file);

    auto decoded = frames::decode_strip(file);
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    auto& strip = **decoded;
    EXPECT_TRUE(strip.is_complete());
    EXPECT_TRUE(strip.is_packed());
    EXPECT_EQ(strip.bytes(), packed->bytes());
    EXPECT_EQ(strip.distinct_count(), 2u);
    EXPECT_DOUBLE_EQ(strip.loop_ms(), 100);
    EXPECT_EQ(strip.frame(0), strip.frame(2));
    EXPECT_NE(strip.frame(0), strip.frame(1));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string out(16, '\0');
        ASSERT_TRUE(strip.read_pixels(strip.frame(i), std::span(reinterpret_cast<uint8_t*>(out.data()), out.size())));
        EXPECT_EQ(out, unpacked->frame(i)->pixels);
    }
    // Written again, it is the same file.
    EXPECT_EQ(frames::encode_strip(strip), file);
    ASSERT_TRUE(strip.unpack_pixels());
    EXPECT_FALSE(strip.is_packed());
    EXPECT_EQ(strip.frame(2)->pixels, std::string(16, '\1'));
    EXPECT_EQ(strip.bytes(), unpacked->bytes());
}

TEST(FrameFile, RefusesWhatIsNotACompleteStrip)
{
    std::string good = frames::encode_strip(*three_frames());
    ASSERT_FALSE(frames::decode_strip(good).is_error());

    auto with = [&](size_t at, std::string_view bytes) {
        std::string changed = good;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    uint32_t one = 1, three = 3, nine = 9, huge = 100000;
    auto u32 = [](const uint32_t& v) { return std::string_view(reinterpret_cast<const char*>(&v), 4); };
    // The header: magic (8), version (4), width, height, distinct frames,
    // timeline entries (4 each), loop length (8), body size (8), checksum
    // (16); then the body: the timeline, the frames' sizes, the frames.
    constexpr size_t Body = 8 + 5 * 4 + 8 + 8 + 16;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        { "empty", "", "not a frames file" },
        { "another file", with(0, "PNG"), "not a frames file" },
        // Version 1 held the pixels as one Brotli stream.
        { "an earlier format", with(8, u32(one)), "earlier format (version 1)" },
        { "a later format", with(8, u32(three)), "version 3" },
        { "a side out of range", with(12, u32(huge)), "out of range" },
        { "cut in the header", good.substr(0, 20), "cut short" },
        { "cut before the checksum ends", good.substr(0, Body - 1), "cut short" },
        { "cut in the frames", good.substr(0, good.size() - 1), "cut short" },
        { "a byte past the frames", good + "x", "past its frames" },
        { "a timeline past its frames", with(Body, u32(nine)), "damaged" },
        { "damaged pixels", with(good.size() - 3, "xyz"), "damaged" },
        { "a loop length changed", with(28, "\x7f"), "damaged" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = frames::decode_strip(c.bytes);
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    }
}

TEST_F(FrameCacheTest, MemoryStaysWithinTheBudgetExceptForStripsInUse)
{
    // One strip of 10 distinct 4x4 frames is 640 bytes; the budget holds one.
    HeadlessFrameBaker baker;
    FrameCache cache(options(700), baker);
    {
        auto a = cache.frames(request(Art, "a"));
        ASSERT_FALSE(a.is_error());
        cache.wait_idle();
        EXPECT_EQ((*a)->bytes(), 640u);
    }
    auto b = cache.frames(request(Art, "b"));
    ASSERT_FALSE(b.is_error());
    cache.wait_idle();
    EXPECT_LE(cache.memory_bytes(), 700u);

    // b is held, so c goes over the budget rather than taking b away.
    auto c = cache.frames(request(Art, "c"));
    ASSERT_FALSE(c.is_error());
    cache.wait_idle();
    EXPECT_EQ(cache.memory_bytes(), 1280u);
    EXPECT_EQ((*b)->frame(29)->pixels.size(), 64u);

    // a was let go from memory; it comes back from its file, not from the baker.
    size_t opened = baker.opened();
    auto a = cache.frames(request(Art, "a"));
    ASSERT_FALSE(a.is_error());
    EXPECT_EQ(baker.opened(), opened);
    EXPECT_TRUE((*a)->is_complete());
}

TEST_F(FrameCacheTest, FilesUnusedForThirtyDaysAreDeletedAndHeldOnesStay)
{
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    auto held = cache.frames(request(Art, "held"));
    ASSERT_FALSE(held.is_error());
    {
        auto old = cache.frames(request(Art, "old"));
        auto recent = cache.frames(request(Art, "recent"));
        ASSERT_FALSE(old.is_error());
        ASSERT_FALSE(recent.is_error());
    }
    cache.wait_idle();
    auto now = fs::file_time_type::clock::now();
    auto path_of = [&](const char* state) { return folder() / frames::frame_key(request(Art, state)).file_name(); };
    fs::last_write_time(path_of("held"), now - std::chrono::hours(24 * 40));
    fs::last_write_time(path_of("old"), now - std::chrono::hours(24 * 31));
    fs::last_write_time(path_of("recent"), now - std::chrono::hours(24 * 29));
    // A temp file left by a crash goes too; what is not ours stays.
    fs::path temp = path_of("crashed");
    temp += ".tmp-4242";
    testing::write_text(temp, "partial");
    fs::last_write_time(temp, now - std::chrono::hours(24 * 31));
    testing::write_text(folder() / "notes.txt", "mine");
    fs::last_write_time(folder() / "notes.txt", now - std::chrono::hours(24 * 400));

    EXPECT_EQ(cache.remove_unused(now), 2u);
    EXPECT_TRUE(fs::exists(path_of("held")));
    EXPECT_FALSE(fs::exists(path_of("old")));
    EXPECT_TRUE(fs::exists(path_of("recent")));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(folder() / "notes.txt"));

    // The deleted strip is baked again when it is used again.
    size_t opened = baker.opened();
    ASSERT_FALSE(cache.frames(request(Art, "old")).is_error());
    EXPECT_EQ(baker.opened(), opened + 1);
}

TEST_F(FrameCacheTest, PicturesThatCannotBeBakedSayWhy)
{
    struct Case {
        const char* name;
        HeadlessFrameBaker::Options baker;
        std::string art;
        const char* error;
        std::string media_type {};
    };
    auto delays = [](std::vector<double> picture_delays) {
        HeadlessFrameBaker::Options o;
        o.picture_delays = std::move(picture_delays);
        return o;
    };
    const Case cases[] = {
        { "not a picture", {}, "GIF89a", "invalid svg" },
        { "a loop past the budget", { { { 1100, {} }, { 800, {} }, { 600, {} }, { 900, {} } } }, Art, "repeats only after 79.2 s, longer than the 20 s" },
        { "animations that end", { { { 1000, 3000.0 } } }, Art, "end instead of repeating" },
        { "a GIF whose loop is past the budget", delays({ 15000, 6000 }), "GIF89a", "last 21.0 s before they repeat, longer than the 20 s", "image/gif" },
        { "a GIF of too many frames", delays(std::vector<double>(700, 20)), "GIF89a", "has 700 frames, more than the 600 of a loop", "image/gif" },
        { "a picture file that does not decode", {}, "", "could not be decoded", "image/png" },
        { "a video", {}, "....ftypmp42", "pictures of the type video/mp4 are not baked", "video/mp4" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessFrameBaker baker(c.baker);
        FrameCache cache(options(), baker);
        auto r = request(c.art);
        r.media_type = c.media_type;
        auto strip = cache.frames(r);
        ASSERT_TRUE(strip.is_error());
        EXPECT_NE(strip.error().message.find(c.error), std::string::npos) << strip.error().message;
        EXPECT_EQ(baker.frames_baked(), 0u);
        EXPECT_TRUE(files_in(folder()).empty());
    }
}

TEST_F(FrameCacheTest, AStillPictureIsOneFrame)
{
    HeadlessFrameBaker baker({ {}, 0, 100, 8 });
    FrameCache cache(options(), baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    cache.wait_idle();
    EXPECT_EQ((*strip)->frame_count(), 1u);
    EXPECT_EQ((*strip)->frame_at(123456), (*strip)->frame(0));
    EXPECT_EQ(files_in(folder()).size(), 1u);
}

FrameRequest picture(std::string bytes, std::string media_type)
{
    auto r = request(std::move(bytes));
    r.media_type = std::move(media_type);
    return r;
}

// What the program bakes at its own settings: a picture's own animations
// at 15 frames a second, up to 20 s; frames with delays of their own as
// those delays say, up to 600 frames.
TEST_F(FrameCacheTest, AnimationsAreBakedAtTheArtRateAndFramesWithDelaysAtTheirOwn)
{
    struct Case {
        const char* name;
        std::vector<AnimationPeriod> periods {};
        std::vector<double> delays {};
        std::vector<std::string> sequence {};
        double sequence_fps { 12 };
        size_t entries { 0 };
        double loop_ms { 0 };
        size_t baked { 0 };
    };
    auto sequence_of = [](size_t count) {
        std::vector<std::string> pictures;
        for (size_t i = 0; i < count; ++i)
            pictures.push_back(fmt::format("run-{}", i));
        return pictures;
    };
    const Case cases[] = {
        { "a loop of a second", { { 1000, {} } }, {}, {}, 12, 15, 1000, 15 },
        { "a loop of 2.4 s", { { 2400, {} } }, {}, {}, 12, 36, 2400, 36 },
        // 0.34 s alternating: 10.2 frames' time, spread as 10 frames.
        { "a loop that is no whole number of frames", { { 680, {} } }, {}, {}, 12, 10, 680, 10 },
        { "a common multiple of 19.2 s", { { 6400, {} }, { 4800, {} } }, {}, {}, 12, 288, 19200, 288 },
        { "the longest loop", { { 20000, {} } }, {}, {}, 12, 300, 20000, 300 },
        // 600.3 frames at 30 a second, which fitted the 600 of a loop: still baked.
        { "a loop baked at 30 frames a second before", { { 20010, {} } }, {}, {}, 12, 300, 20010, 300 },
        // A GIF at 50 frames a second keeps them: each of its frames is the picture's.
        { "a GIF of 20 ms frames", {}, std::vector<double>(10, 20), {}, 12, 10, 200, 10 },
        { "a GIF's delays on a 10 ms grid", {}, { 40, 100, 250 }, {}, 12, 39, 390, 3 },
        // More frames than an animation gets in 20 s at the art's rate, within a picture file's 600.
        { "a GIF of 500 frames", {}, std::vector<double>(500, 30), {}, 12, 500, 15000, 500 },
        { "a sequence at its rate", {}, {}, sequence_of(5), 12, 5, 5000.0 / 12, 5 },
        { "a sequence faster than the art's rate", {}, {}, sequence_of(4), 24, 4, 4000.0 / 24, 4 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessFrameBaker::Options o;
        o.periods = c.periods;
        // Every frame baked differs from the one before.
        o.repeat_ms = 100000;
        o.step_ms = 1;
        o.picture_delays = c.delays;
        HeadlessFrameBaker baker(o);
        FrameCacheOptions defaults;
        defaults.folder = folder() / c.name;
        FrameCache cache(defaults, baker);
        auto r = request();
        if (!c.delays.empty())
            r = picture("GIF89a", "image/gif");
        r.sequence = c.sequence;
        r.sequence_fps = c.sequence_fps;
        auto strip = cache.frames(r);
        ASSERT_FALSE(strip.is_error()) << strip.error().message;
        cache.wait_idle();
        EXPECT_TRUE((*strip)->is_complete());
        EXPECT_EQ((*strip)->frame_count(), c.entries);
        EXPECT_NEAR((*strip)->loop_ms(), c.loop_ms, 1e-9);
        EXPECT_EQ(baker.frames_baked(), c.baked);
    }
}

// At 15 frames a second, each frame shows for two of the stage's ticks at 30.
TEST_F(FrameCacheTest, AnArtFrameShowsForTwoTicks)
{
    HeadlessFrameBaker baker({ { { 1000, {} } }, 100000, 1, 8 });
    FrameCacheOptions defaults;
    defaults.folder = folder();
    FrameCache cache(defaults, baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    cache.wait_idle();
    ASSERT_EQ((*strip)->distinct_count(), 15u);
    for (size_t tick = 0; tick < 60; ++tick) {
        SCOPED_TRACE(tick);
        // A tick lands anywhere within its 33 ms; here a millisecond in.
        double t = 1000.0 * static_cast<double>(tick) / 30 + 1;
        EXPECT_EQ((*strip)->frame_at(t), (*strip)->frame(tick / 2 % 15));
    }
}

// A file that cannot be read as a strip is baked again and replaced, never
// trusted: cut anywhere, a byte changed, or of the earlier format.
TEST_F(FrameCacheTest, AnUnusableFileIsBakedAgainAndReplacedWithOneThatReads)
{
    fs::path file = folder() / frames::frame_key(request()).file_name();
    std::string good;
    {
        HeadlessFrameBaker baker;
        FrameCache cache(options(), baker);
        ASSERT_FALSE(cache.frames(request()).is_error());
        cache.wait_idle();
        good = *read_file(file);
    }
    // An earlier format's header: version 1, 4x4, 10 frames, 30 entries, 1000 ms, no pixels.
    std::string earlier("KBLFRAME", 8);
    for (uint32_t value : { 1u, 4u, 4u, 10u, 30u })
        earlier.append(reinterpret_cast<const char*>(&value), 4);
    double loop_ms = 1000;
    uint64_t compressed = 0;
    earlier.append(reinterpret_cast<const char*>(&loop_ms), 8).append(reinterpret_cast<const char*>(&compressed), 8);
    earlier += std::string(30 * 4, '\0');
    auto flipped = [&](size_t at) {
        std::string changed = good;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        return changed;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        { "empty", "", "not a frames file" },
        { "cut in the header", good.substr(0, 30), "cut short" },
        { "cut in the timeline", good.substr(0, 70), "cut short" },
        { "cut in the frames", good.substr(0, good.size() - 5), "cut short" },
        { "a byte of a frame changed", flipped(good.size() - 10), "damaged" },
        { "a byte of the timeline changed", flipped(64), "damaged" },
        { "the earlier format", earlier, "earlier format" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(file, c.bytes);
        HeadlessFrameBaker baker;
        testing::LogCapture logs;
        FrameCache cache(options(), baker);
        auto strip = cache.frames(request());
        ASSERT_FALSE(strip.is_error()) << strip.error().message;
        cache.wait_idle();
        EXPECT_EQ(baker.opened(), 1u);
        EXPECT_TRUE(logs.contains("is unusable"));
        EXPECT_TRUE(logs.contains(c.logged));
        EXPECT_EQ(*read_file(file), good);
    }
}

// The program's cache keeps a strip read from its file packed as the file
// holds it: nothing is baked or packed again, and each frame reads back.
TEST_F(FrameCacheTest, APackingCacheKeepsTheFramesOfItsFilesAsTheyAre)
{
    auto packing = options();
    packing.pack_pixels = true;
    std::vector<std::string> baked;
    size_t packed_bytes = 0;
    {
        HeadlessFrameBaker baker;
        FrameCache cache(options(), baker);
        auto strip = cache.frames(request());
        ASSERT_FALSE(strip.is_error());
        cache.wait_idle();
        for (size_t i = 0; i < (*strip)->frame_count(); ++i)
            baked.push_back((*strip)->frame(i)->pixels);
    }
    {
        // The file a packing cache writes is the one a cache that does not pack writes.
        fs::path file = folder() / frames::frame_key(request()).file_name();
        std::string written = *read_file(file);
        fs::remove(file);
        HeadlessFrameBaker baker;
        FrameCache cache(packing, baker);
        auto strip = cache.frames(request());
        ASSERT_FALSE(strip.is_error());
        cache.wait_idle();
        EXPECT_TRUE((*strip)->is_packed());
        packed_bytes = (*strip)->bytes();
        EXPECT_EQ(*read_file(file), written);
    }
    HeadlessFrameBaker baker;
    FrameCache cache(packing, baker);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    EXPECT_EQ(baker.opened(), 0u);
    EXPECT_TRUE((*strip)->is_packed());
    EXPECT_EQ((*strip)->bytes(), packed_bytes);
    EXPECT_EQ(cache.memory_bytes(), packed_bytes);
    ASSERT_EQ((*strip)->frame_count(), baked.size());
    for (size_t i = 0; i < baked.size(); ++i) {
        SCOPED_TRACE(i);
        std::string out(baked[i].size(), '\0');
        ASSERT_TRUE((*strip)->read_pixels((*strip)->frame(i), std::span(reinterpret_cast<uint8_t*>(out.data()), out.size())));
        EXPECT_EQ(out, baked[i]);
    }
}

// A GIF of 40, 100 and 250 ms lies on a 10 ms grid: 39 entries, 3 frames.
TEST_F(FrameCacheTest, APictureFileShowsEachFrameForItsDelayAndIsBakedOnceAFrame)
{
    HeadlessFrameBaker::Options o;
    o.picture_delays = { 40, 100, 250 };
    HeadlessFrameBaker baker(o);
    const std::string gif = "GIF89a walker";
    {
        FrameCache cache(options(), baker);
        auto strip = cache.frames(picture(gif, "image/gif"));
        ASSERT_FALSE(strip.is_error()) << strip.error().message;
        cache.wait_idle();
        auto& s = **strip;
        EXPECT_EQ(s.frame_count(), 39u);
        EXPECT_DOUBLE_EQ(s.loop_ms(), 390);
        EXPECT_EQ(s.distinct_count(), 3u);
        EXPECT_EQ(baker.frames_baked(), 3u);
    }
    // The file holds the timeline; a later cache reads it without baking.
    HeadlessFrameBaker unused;
    FrameCache cache(options(), unused);
    auto strip = cache.frames(picture(gif, "image/gif"));
    ASSERT_FALSE(strip.is_error());
    EXPECT_EQ(unused.opened(), 0u);
    auto pixel = [&](double t) {
        uint32_t value;
        std::memcpy(&value, (*strip)->frame_at(t)->pixels.data(), 4);
        return value;
    };
    const std::pair<double, size_t> times[] = { { 0, 0 }, { 39.9, 0 }, { 40.1, 1 }, { 139.9, 1 }, { 140.1, 2 }, { 389.9, 2 }, { 390.1, 0 }, { 1000, 2 } };
    for (auto [t, index] : times) {
        SCOPED_TRACE(t);
        EXPECT_EQ(pixel(t), HeadlessFrameBaker::picture_pixel(gif, index));
    }
}

TEST_F(FrameCacheTest, StillPictureFilesAreOneFrame)
{
    HeadlessFrameBaker::Options o;
    o.picture_delays = { 100 };
    HeadlessFrameBaker baker(o);
    FrameCache cache(options(), baker);
    for (auto type : { "image/jpeg", "image/png", "image/webp", "image/gif" }) {
        SCOPED_TRACE(type);
        auto strip = cache.frames(picture(std::string("bytes of ") + type, type));
        ASSERT_FALSE(strip.is_error()) << strip.error().message;
        EXPECT_EQ((*strip)->frame_count(), 1u);
        EXPECT_EQ((*strip)->loop_ms(), 0);
        EXPECT_EQ((*strip)->frame_at(5000), (*strip)->frame(0));
    }
    cache.wait_idle();
    EXPECT_EQ(baker.frames_baked(), 4u);
    EXPECT_EQ(files_in(folder()).size(), 4u);
}

// Three pictures at 10 fps, the first shown again at the end: 4 entries of
// 100 ms, 3 distinct frames, the repeated picture stored once.
TEST_F(FrameCacheTest, ASequenceShowsItsPicturesInOrderAtItsRate)
{
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    auto r = request("");
    r.sequence = { "run-1", "run-2", "run-3", "run-1" };
    r.sequence_fps = 10;
    auto strip = cache.frames(r);
    ASSERT_FALSE(strip.is_error()) << strip.error().message;
    cache.wait_idle();
    EXPECT_EQ((*strip)->frame_count(), 4u);
    EXPECT_DOUBLE_EQ((*strip)->loop_ms(), 400);
    EXPECT_EQ((*strip)->distinct_count(), 3u);
    for (size_t i = 0; i < r.sequence.size(); ++i) {
        uint32_t value;
        std::memcpy(&value, (*strip)->frame_at(100.0 * i + 50)->pixels.data(), 4);
        EXPECT_EQ(value, HeadlessFrameBaker::picture_pixel(r.sequence[i], 0)) << i;
    }
    // A picture of the sequence that does not load fails the whole.
    r.sequence = { "run-1", "" };
    auto broken = cache.frames(r);
    ASSERT_TRUE(broken.is_error());
    EXPECT_NE(broken.error().message.find("a picture of the sequence"), std::string::npos);
}

TEST_F(FrameCacheTest, PicturesWaitingTheirTurnHoldNoEngineSession)
{
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    baker.hold_later_frames(true);
    std::vector<std::shared_ptr<const frames::FrameStrip>> strips;
    for (const char* state : { "a", "b", "c", "d" }) {
        auto strip = cache.frames(request(Art, state));
        ASSERT_FALSE(strip.is_error()) << strip.error().message;
        strips.push_back(*strip);
    }
    baker.hold_later_frames(false);
    cache.wait_idle();
    // The one baking, and the one whose first frame is being made.
    EXPECT_LE(baker.most_open(), 2u);
    for (size_t i = 0; i < strips.size(); ++i) {
        ASSERT_TRUE(strips[i]->is_complete()) << i;
        uint32_t pixel = 0;
        std::memcpy(&pixel, strips[i]->frame(29)->pixels.data(), 4);
        EXPECT_EQ(pixel, baker.pixel_at(Art, 1000.0 * 29 / 30)) << i;
    }
    EXPECT_EQ(files_in(folder()).size(), 4u);
}

TEST_F(FrameCacheTest, AStripWhosePixelsWereLetGoIsReadAgainFromItsFile)
{
    HeadlessFrameBaker baker;
    FrameCache cache(options(), baker);
    baker.hold_later_frames(true);
    auto strip = cache.frames(request());
    ASSERT_FALSE(strip.is_error());
    // Not complete, not written: its pixels stay.
    EXPECT_FALSE((*strip)->release_pixels());
    baker.hold_later_frames(false);
    cache.wait_idle();

    const platform::Frame* shown = (*strip)->frame_at(510);
    ASSERT_TRUE((*strip)->release_pixels());
    EXPECT_FALSE((*strip)->has_pixels());
    EXPECT_EQ(cache.memory_bytes(), 0u);
    // The timeline stays: a holder that uploaded the frames keeps finding them.
    EXPECT_EQ((*strip)->frame_at(510), shown);
    EXPECT_EQ(shown->width, 4);

    auto again = cache.frames(request());
    ASSERT_FALSE(again.is_error());
    EXPECT_NE(again->get(), strip->get());
    EXPECT_TRUE((*again)->has_pixels());
    EXPECT_EQ(baker.opened(), 1u);
    uint32_t pixel = 0;
    std::memcpy(&pixel, (*again)->frame_at(510)->pixels.data(), 4);
    EXPECT_EQ(pixel, baker.pixel_at(Art, 500));
    // A strip read from its file may let go of its pixels at once.
    EXPECT_TRUE((*again)->release_pixels());
}

} // namespace
} // namespace kobalune
