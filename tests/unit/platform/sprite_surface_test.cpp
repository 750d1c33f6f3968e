// The sprite surface's ticks, on the recording backend: what a tick clears
// and draws as sprites move, change, overlap, come and go, and that a tick
// where nothing changed draws nothing.

#include "platform/headless/headless_sprite_surface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kobalune::platform {
namespace {

/// A solid frame of premultiplied ARGB32 words, `stride` bytes a row.
std::vector<uint8_t> solid(int width, int height, uint32_t argb, int stride = 0)
{
    if (stride == 0)
        stride = width * 4;
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, 0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            std::memcpy(&bytes[static_cast<size_t>(y) * stride + x * 4], &argb, 4);
    }
    return bytes;
}

struct Fixture {
    HeadlessSpriteSurface surface { PhysRect { 0, 0, 1600, 1000 } };
    SpriteFrameId small { 0 }; // 10 x 10
    SpriteFrameId wide { 0 }; // 40 x 20

    Fixture()
    {
        auto a = solid(10, 10, 0xff204080);
        auto b = solid(40, 20, 0x80402010);
        small = surface.add_frame(10, 10, 40, a).value();
        wide = surface.add_frame(40, 20, 160, b).value();
    }

    const SpriteTick& last() const { return surface.ticks().back(); }
};

std::vector<PhysRect> rects_of(const std::vector<PlacedSprite>& placed)
{
    std::vector<PhysRect> out;
    for (auto& p : placed)
        out.push_back(p.rect);
    return out;
}

std::vector<uint64_t> keys_of(const std::vector<PlacedSprite>& placed)
{
    std::vector<uint64_t> out;
    for (auto& p : placed)
        out.push_back(p.sprite.key);
    return out;
}

TEST(SpriteSurface, TheFirstTickDrawsEverySpriteWhereItStands)
{
    Fixture f;
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50 } }));
    ASSERT_EQ(f.surface.ticks().size(), 1u);
    EXPECT_EQ(rects_of(f.last().draws), (std::vector<PhysRect> { { 100, 200, 10, 10 }, { 300, 50, 40, 20 } }));
    // Each alone in its box: its pixels replace whatever the surface held
    // there, so nothing is cleared first.
    EXPECT_TRUE(f.last().clears.empty());
    EXPECT_EQ(f.last().parts, (std::vector<SpriteDrawPart> { { { 100, 200, 10, 10 }, true }, { { 300, 50, 40, 20 }, true } }));
    // Sprites on top of each other are not: their places are cleared, and
    // each is drawn over, bottom first.
    Fixture g;
    EXPECT_TRUE(g.surface.draw({ { 1, g.wide, 100, 100 }, { 2, g.small, 95, 105 } }));
    EXPECT_EQ(g.last().clears, (std::vector<PhysRect> { { 100, 100, 40, 20 }, { 95, 105, 10, 10 } }));
    EXPECT_EQ(g.last().parts, (std::vector<SpriteDrawPart> { { { 100, 100, 40, 20 }, false }, { { 95, 105, 10, 10 }, false } }));
}

TEST(SpriteSurface, NothingIsDrawnWhenNothingChanged)
{
    Fixture f;
    std::vector<SpriteDraw> sprites { { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50, 0.5, true } };
    EXPECT_TRUE(f.surface.draw(sprites));
    EXPECT_FALSE(f.surface.draw(sprites));
    EXPECT_FALSE(f.surface.draw(sprites));
    EXPECT_EQ(f.surface.ticks().size(), 1u);
    // An empty surface that stays empty draws nothing either.
    Fixture empty;
    EXPECT_FALSE(empty.surface.draw({}));
    EXPECT_TRUE(empty.surface.ticks().empty());
}

TEST(SpriteSurface, AMovedSpriteClearsItsOldPlaceAndLeavesTheOthersAlone)
{
    Fixture f;
    (void)f.surface.draw({ { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50 } });
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 102, 200 }, { 2, f.wide, 300, 50 } }));
    // Alone, it is copied to its new place: only what it leaves of the old
    // one is cleared.
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 100, 200, 2, 10 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 1 }));
    EXPECT_EQ(f.last().parts, (std::vector<SpriteDrawPart> { { { 102, 200, 10, 10 }, true } }));
    EXPECT_EQ(f.last().all.size(), 2u);
    // A jump far away clears all of the old place.
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 600, 500 }, { 2, f.wide, 300, 50 } }));
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 102, 200, 10, 10 } }));
    // Beside another sprite, the old place and the new one are cleared in
    // one box, and it is drawn over.
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 340, 55 }, { 2, f.wide, 300, 50 } }));
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 338, 56 }, { 2, f.wide, 300, 50 } }));
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 338, 55, 12, 11 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 1, 2 }));
}

TEST(SpriteSurface, EachChangeOfASpriteRedrawsIt)
{
    struct Case {
        const char* what;
        bool wide;
        int32_t y;
        double opacity;
        bool mirrored;
    };
    const Case cases[] = {
        { "frame", true, 100, 1, false },
        { "opacity", false, 100, 0.5, false },
        { "mirroring", false, 100, 1, true },
        { "place", false, 101, 1, false },
    };
    for (auto& c : cases) {
        Fixture f;
        SpriteDraw after { 7, c.wide ? f.wide : f.small, 100, c.y, c.opacity, c.mirrored };
        (void)f.surface.draw({ { 7, f.small, 100, 100 } });
        EXPECT_TRUE(f.surface.draw({ after })) << c.what;
        ASSERT_EQ(f.surface.ticks().size(), 2u) << c.what;
        // Alone, it replaces its pixels: only what it moved off is cleared.
        std::vector<PhysRect> cleared;
        if (c.y != 100)
            cleared.push_back({ 100, 100, 10, c.y - 100 });
        EXPECT_EQ(f.last().clears, cleared) << c.what;
        ASSERT_EQ(f.last().draws.size(), 1u) << c.what;
        EXPECT_EQ(f.last().draws[0].sprite, after) << c.what;
        EXPECT_EQ(f.last().parts[0], (SpriteDrawPart { f.last().draws[0].rect, true })) << c.what;
    }
}

TEST(SpriteSurface, ASpriteThatGoesIsClearedAndDrawnNoMore)
{
    Fixture f;
    (void)f.surface.draw({ { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50 } });
    EXPECT_TRUE(f.surface.draw({ { 2, f.wide, 300, 50 } }));
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 100, 200, 10, 10 } }));
    EXPECT_TRUE(f.last().draws.empty());
    EXPECT_TRUE(f.surface.draw({}));
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 300, 50, 40, 20 } }));
    EXPECT_TRUE(f.last().all.empty());
}

TEST(SpriteSurface, AStillSpriteUnderAClearedPlaceIsDrawnAgainInItsOrder)
{
    Fixture f;
    // The wide sprite stands still; the small one walks across it, on top.
    (void)f.surface.draw({ { 1, f.wide, 100, 100 }, { 2, f.small, 90, 105 } });
    EXPECT_TRUE(f.surface.draw({ { 1, f.wide, 100, 100 }, { 2, f.small, 95, 105 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 1, 2 }));
    // A still sprite away from every change is not drawn again.
    EXPECT_TRUE(f.surface.draw({ { 1, f.wide, 100, 100 }, { 2, f.small, 500, 500 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 1, 2 }));
    EXPECT_TRUE(f.surface.draw({ { 1, f.wide, 100, 100 }, { 2, f.small, 510, 500 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 2 }));
}

TEST(SpriteSurface, ASpriteRaisedAboveAnotherIsDrawnAgain)
{
    Fixture f;
    (void)f.surface.draw({ { 1, f.wide, 100, 100 }, { 2, f.small, 105, 105 } });
    EXPECT_TRUE(f.surface.draw({ { 2, f.small, 105, 105 }, { 1, f.wide, 100, 100 } }));
    EXPECT_EQ(keys_of(f.last().draws), (std::vector<uint64_t> { 2, 1 }));
}

// A still sprite drawn again because a change meets its edge is drawn only
// where the change spans: the display repaints what a tick names.
TEST(SpriteSurface, AStillSpriteIsDrawnAgainOnlyWhereAChangeMeetsIt)
{
    struct Case {
        const char* what;
        SpriteDraw walker_before;
        SpriteDraw walker_after;
        SpriteDrawPart still; ///< how the wide sprite at 100, 100 is drawn
    };
    Fixture f;
    const Case cases[] = {
        // Over its right edge: both overlap, the walker's box is cleared.
        { "walking along its edge", { 2, f.small, 135, 105 }, { 2, f.small, 137, 105 }, { { 135, 105, 5, 10 }, false } },
        // Off it: the walker is alone now and clears only what it left, of
        // which the still sprite, alone too, is drawn again.
        { "walking off it", { 2, f.small, 135, 105 }, { 2, f.small, 141, 105 }, { { 135, 105, 5, 10 }, true } },
        // Moving on top of it, inside it: the walker's box.
        { "inside it", { 2, f.small, 110, 105 }, { 2, f.small, 111, 106 }, { { 110, 105, 11, 11 }, false } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture g;
        SpriteDraw still { 1, g.wide, 100, 100 };
        (void)g.surface.draw({ still, c.walker_before });
        EXPECT_TRUE(g.surface.draw({ still, c.walker_after }));
        ASSERT_EQ(keys_of(g.last().draws), (std::vector<uint64_t> { 1, 2 }));
        EXPECT_EQ(g.last().parts[0], c.still);
        // The walker is drawn whole, wherever it is.
        EXPECT_EQ(g.last().parts[1].box, g.last().draws[1].rect);
    }
}

TEST(SpriteSurface, SpritesItCannotDrawAreLeftOut)
{
    Fixture f;
    EXPECT_TRUE(f.surface.draw({
        { 1, 999, 0, 0 }, // no such frame
        { 2, f.small, 10, 10, 0 }, // invisible
        { 3, f.small, 20, 20, -1 },
        { 4, f.small, 30, 30, 2 }, // clamped
        { 4, f.wide, 40, 40 }, // a key taken already
    }));
    ASSERT_EQ(f.last().draws.size(), 1u);
    EXPECT_EQ(f.last().draws[0].sprite.key, 4u);
    EXPECT_EQ(f.last().draws[0].sprite.opacity, 1.0);
    EXPECT_EQ(f.last().draws[0].rect, (PhysRect { 30, 30, 10, 10 }));
}

TEST(SpriteSurface, ARemovedFrameTakesItsSpritesAwayAtTheNextTick)
{
    Fixture f;
    (void)f.surface.draw({ { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50 } });
    f.surface.remove_frame(f.small);
    EXPECT_EQ(f.surface.frames().count(f.small), 0u);
    EXPECT_EQ(f.surface.frame_count(), 1u);
    EXPECT_TRUE(f.surface.draw({ { 1, f.small, 100, 200 }, { 2, f.wide, 300, 50 } }));
    EXPECT_EQ(f.last().clears, (std::vector<PhysRect> { { 100, 200, 10, 10 } }));
    EXPECT_TRUE(f.last().draws.empty());
}

TEST(SpriteSurface, FramesAreCheckedAndKeptRowByRow)
{
    HeadlessSpriteSurface surface { PhysRect { 0, 0, 100, 100 } };
    // Rows padded to 16 bytes: the padding is not part of the frame.
    auto padded = solid(3, 2, 0x80808080, 16);
    auto id = surface.add_frame(3, 2, 16, padded);
    ASSERT_FALSE(id.is_error()) << id.error().message;
    // Uploaded when first drawn.
    EXPECT_TRUE(surface.frames().empty());
    surface.draw({ { 1, *id, 0, 0 } });
    auto& kept = surface.frames().at(*id);
    EXPECT_EQ(kept.pixels, solid(3, 2, 0x80808080));

    struct Bad {
        int width, height, stride;
        size_t bytes;
    };
    for (auto bad : { Bad { 0, 2, 16, 32 }, Bad { 3, 0, 16, 32 }, Bad { 3, 2, 8, 32 }, Bad { 3, 2, 14, 32 }, Bad { 3, 2, 16, 27 }, Bad { 9000, 1, 36000, 36000 } }) {
        std::vector<uint8_t> bytes(bad.bytes);
        EXPECT_TRUE(surface.add_frame(bad.width, bad.height, bad.stride, bytes).is_error()) << bad.width << "x" << bad.height << " stride " << bad.stride << ", " << bad.bytes << " bytes";
    }
    // The last row needs no padding after it.
    std::vector<uint8_t> tight(16 + 12);
    EXPECT_FALSE(surface.add_frame(3, 2, 16, tight).is_error());

    EXPECT_TRUE(surface.add_frame(3, 2, nullptr).is_error());
    EXPECT_EQ(surface.frame_count(), 2u);
}

// A frame that cannot go up is left out of the tick as if it were not
// there, and is tried again on the next.
TEST(SpriteSurface, AFrameThatFailsToUploadIsLeftOutAndTriedAgain)
{
    HeadlessSpriteSurface surface { PhysRect { 0, 0, 100, 100 } };
    auto a = surface.add_frame(4, 4, 16, solid(4, 4, 0xff000001)).value();
    auto b = surface.add_frame(4, 4, 16, solid(4, 4, 0xff000002)).value();
    surface.draw({ { 1, a, 0, 0 } });
    surface.fail_next_upload();
    // Nothing else changed: nothing to draw.
    EXPECT_FALSE(surface.draw({ { 1, a, 0, 0 }, { 2, b, 50, 50 } }));
    EXPECT_EQ(surface.ticks().size(), 1u);
    EXPECT_TRUE(surface.draw({ { 1, a, 0, 0 }, { 2, b, 50, 50 } }));
    EXPECT_EQ(keys_of(surface.ticks().back().all), (std::vector<uint64_t> { 1, 2 }));
    EXPECT_EQ(keys_of(surface.ticks().back().draws), std::vector<uint64_t> { 2 });
}

/// Frames of 10 x 10 each of its own colour, as a walking character's loop.
struct Loop {
    HeadlessSpriteSurface surface;
    std::vector<SpriteFrameId> frames;

    Loop(SpriteSurfaceMode mode, size_t count)
        : surface(PhysRect { 0, 0, 400, 400 }, mode)
    {
        for (size_t i = 0; i < count; ++i)
            frames.push_back(surface.add_frame(10, 10, 40, solid(10, 10, 0xff000000 | static_cast<uint32_t>(i + 1))).value());
    }
    /// The colour the display holds for a frame.
    uint32_t colour_of(SpriteFrameId frame) const
    {
        uint32_t value = 0;
        std::memcpy(&value, surface.frames().at(frame).pixels.data(), 4);
        return value;
    }
};

// The display holds frames up to the budget: past it, the frames drawn
// longest ago go, and one shown again is uploaded again, drawn as before.
TEST(SpriteSurface, TheUploadBudgetHoldsAndFramesComeBackWhenShown)
{
    struct Case {
        const char* name;
        SpriteSurfaceMode mode;
        size_t budget_frames; ///< the budget, in frames of 10 x 10
        std::vector<size_t> shown; ///< the frame each tick shows
        bool mirrored_every_other; ///< the sprite turns around on every other tick
        size_t uploads;
    };
    const Case cases[] = {
        { "all fit: each goes up once", SpriteSurfaceMode::Composited, 8, { 0, 1, 2, 3, 0, 1, 2, 3 }, false, 4 },
        { "a loop longer than the budget: every frame again", SpriteSurfaceMode::Composited, 3, { 0, 1, 2, 3, 0, 1, 2, 3 }, false, 8 },
        { "the frame drawn longest ago goes first", SpriteSurfaceMode::Composited, 3, { 0, 1, 0, 2, 0, 3, 0, 1 }, false, 5 },
        { "composited: each facing is an upload of its own", SpriteSurfaceMode::Composited, 2, { 0, 0, 1, 1 }, true, 4 },
        { "shaped: each facing is an upload of its own", SpriteSurfaceMode::Shaped, 2, { 0, 0, 1, 1 }, true, 4 },
        { "shaped, the budget holds", SpriteSurfaceMode::Shaped, 3, { 0, 1, 2, 3, 0, 1 }, false, 6 },
        { "no budget: each tick holds just what it draws", SpriteSurfaceMode::Composited, 0, { 0, 0, 1, 1, 0 }, false, 3 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop(c.mode, 4);
        size_t one = 10 * 10 * 4;
        loop.surface.set_upload_budget(c.budget_frames * one);
        for (size_t i = 0; i < c.shown.size(); ++i) {
            SpriteFrameId frame = loop.frames[c.shown[i]];
            // Moving a pixel each tick: every tick draws.
            ASSERT_TRUE(loop.surface.draw({ { 1, frame, static_cast<int32_t>(i), 0, 1, c.mirrored_every_other && i % 2 == 1 } }));
            EXPECT_LE(loop.surface.uploaded_bytes(), std::max(c.budget_frames, size_t(1)) * one) << "tick " << i;
            EXPECT_EQ(loop.surface.uploaded_bytes(), loop.surface.uploaded_count() * one);
            EXPECT_EQ(loop.colour_of(frame), 0xff000000 | (c.shown[i] + 1)) << "tick " << i;
        }
        EXPECT_EQ(loop.surface.uploads(), c.uploads);
        EXPECT_EQ(loop.surface.drawn_not_held(), 0u);
    }
}

// What the display holds besides the frames (a shaped window's background)
// counts against the budget: frames and all stay within it.
TEST(SpriteSurface, WhatTheDisplayHoldsBesidesTheFramesCountsAgainstTheBudget)
{
    size_t one = 10 * 10 * 4;
    for (size_t background_frames : { size_t(0), size_t(1) }) {
        SCOPED_TRACE(background_frames);
        Loop loop(SpriteSurfaceMode::Shaped, 3);
        loop.surface.set_upload_budget(3 * one);
        loop.surface.hold_background(background_frames * one);
        for (size_t i = 0; i < 6; ++i) {
            ASSERT_TRUE(loop.surface.draw({ { 1, loop.frames[i % 3], static_cast<int32_t>(i), 0 } }));
            EXPECT_LE(loop.surface.held_bytes() + loop.surface.uploaded_bytes(), 3 * one) << "tick " << i;
        }
        // Three frames fit beside no background and go up once; beside one
        // frame's worth, two fit and a loop of three goes up every time.
        EXPECT_EQ(loop.surface.uploads(), background_frames == 0 ? 3u : 6u);
    }
}

// A tick that draws more than the budget holds holds all it draws, and
// the next one is back within the budget.
TEST(SpriteSurface, ATickThatDrawsMoreThanTheBudgetHoldsItAllUntilTheNext)
{
    Loop loop(SpriteSurfaceMode::Composited, 4);
    loop.surface.set_upload_budget(2 * 10 * 10 * 4);
    ASSERT_TRUE(loop.surface.draw({ { 1, loop.frames[0], 0, 0 }, { 2, loop.frames[1], 20, 0 }, { 3, loop.frames[2], 40, 0 }, { 4, loop.frames[3], 60, 0 } }));
    EXPECT_EQ(loop.surface.uploaded_count(), 4u);
    ASSERT_TRUE(loop.surface.draw({ { 1, loop.frames[0], 1, 0 } }));
    EXPECT_EQ(loop.surface.uploaded_bytes(), 2u * 10 * 10 * 4);
    EXPECT_EQ(loop.surface.frames().count(loop.frames[0]), 1u);
    ASSERT_TRUE(loop.surface.draw({ { 1, loop.frames[1], 2, 0 }, { 5, loop.frames[2], 100, 100 } }));
    EXPECT_EQ(loop.surface.uploaded_bytes(), 2u * 10 * 10 * 4);
    EXPECT_EQ(loop.colour_of(loop.frames[2]), 0xff000003u);
    EXPECT_EQ(loop.surface.drawn_not_held(), 0u);
    // A frame removed leaves the display at once.
    loop.surface.remove_frame(loop.frames[2]);
    EXPECT_EQ(loop.surface.frames().count(loop.frames[2]), 0u);
}

TEST(SpriteSurface, TheInputRegionKeepsOnlyRealRectangles)
{
    HeadlessSpriteSurface surface { PhysRect { 0, 0, 100, 100 } };
    EXPECT_TRUE(surface.input_region().empty());
    EXPECT_FALSE(surface.set_input_region({ { 10, 10, 20, 20 }, { 0, 0, 0, 5 }, { 5, 5, 5, -1 } }).is_error());
    EXPECT_EQ(surface.input_region(), (std::vector<PhysRect> { { 10, 10, 20, 20 } }));
    EXPECT_FALSE(surface.set_input_region({}).is_error());
    EXPECT_TRUE(surface.input_region().empty());
}

} // namespace
} // namespace kobalune::platform
