// The greetings' and tips' bubbles drawn natively: painted once, drawn in a
// few steps while they pop in and fade out, not at all while they stand, and
// gone without a trace.
#include "stage/stage_bubbles.h"
#include "stage/stage_sprites.h"

#include "platform/headless/headless_bubble_painter.h"
#include "platform/headless/headless_frame_baker.h"
#include "platform/headless/headless_sprite_surface.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

using platform::HeadlessSpriteSurface;
using platform::PhysRect;

constexpr platform::NativeWindow StageWindow = 77;
constexpr double T0 = 1'700'000'000'000.0;
constexpr char Label[] = "stage-0-top";

class StageBubblesTest : public ::testing::Test {
protected:
    void make(platform::SpriteSurfaceMode mode, bool with_painter = true)
    {
        frames::FrameCacheOptions cache;
        cache.folder = m_dir.path() / "frames";
        m_cache = std::make_shared<frames::FrameCache>(cache, m_baker);
        StageSprites::Options options;
        options.make_surface = [this, mode](const platform::SpriteSurfaceSpec& spec) -> Result<std::unique_ptr<platform::SpriteSurface>> {
            auto surface = std::make_unique<HeadlessSpriteSurface>(spec.rect, mode);
            m_surfaces.push_back(surface.get());
            return std::unique_ptr<platform::SpriteSurface>(std::move(surface));
        };
        options.files.read_app_file = [](std::string_view path) -> std::optional<std::string> {
            if (path == "/seed/walker.svg")
                return std::string("<svg xmlns='http://www.w3.org/2000/svg'/>");
            return std::nullopt;
        };
        options.cache = m_cache;
        options.now_ms = [this] { return m_now; };
        options.mode = mode;
        if (with_painter) {
            auto painter = std::make_shared<platform::HeadlessBubblePainter>();
            m_painter = painter.get();
            options.bubble_painter = std::move(painter);
        }
        m_sprites = std::make_unique<StageSprites>(std::move(options));
    }
    void SetUp() override { make(platform::SpriteSurfaceMode::Composited); }

    static BubbleReport bubble(std::string id, std::string text = "Hello there!")
    {
        BubbleReport b;
        b.id = std::move(id);
        b.text = std::move(text);
        b.x = 100;
        b.y = 50;
        b.width = 120;
        b.height = 35;
        b.start_ms = T0;
        b.out_ms = T0 + 4000;
        return b;
    }

    std::vector<std::string> set(const std::vector<BubbleReport>& bubbles, double scale = 1)
    {
        return m_sprites->set_bubbles(Label, { StageWindow, { 0, 0, 1600, 1000 }, scale }, bubbles);
    }

    HeadlessSpriteSurface& surface()
    {
        EXPECT_EQ(m_surfaces.size(), 1u);
        return *m_surfaces.back();
    }

    testing::TempDir m_dir;
    platform::HeadlessFrameBaker m_baker;
    std::shared_ptr<frames::FrameCache> m_cache;
    std::vector<HeadlessSpriteSurface*> m_surfaces;
    platform::HeadlessBubblePainter* m_painter { nullptr };
    std::unique_ptr<StageSprites> m_sprites;
    double m_now { T0 };
};

TEST_F(StageBubblesTest, ABubblePopsInStandsStillAndFadesOutInAFewStepsThenLeavesNothing)
{
    ASSERT_EQ(set({ bubble("pimu") }), std::vector<std::string> { "pimu" });
    EXPECT_EQ(m_painter->painted(), 1u);

    // Drawn at every step's start, as the drawing thread would: each draw says when the next is due.
    struct Step {
        double at;
        double opacity;
        PhysRect rect;
    };
    std::vector<Step> steps;
    std::optional<double> due = T0;
    size_t ticks = 0;
    while (due) {
        m_now = *due;
        due = m_sprites->draw(m_now);
        ASSERT_GT(surface().ticks().size(), ticks) << "a draw at " << m_now - T0 << " ms changed nothing";
        ticks = surface().ticks().size();
        auto& all = surface().ticks().back().all;
        ASSERT_LE(all.size(), 1u);
        if (!all.empty())
            steps.push_back({ m_now - T0, all[0].sprite.opacity, all[0].rect });
        ASSERT_LT(ticks, 20u) << "the bubble never goes";
    }
    ASSERT_EQ(steps.size(), static_cast<size_t>(BubblePopSteps + BubbleOutSteps - 1));

    // It pops in: growing from the middle of its bottom edge (the arrow's),
    // overshooting its size once, and more opaque at every step until it stands.
    PhysRect rest { 100, 50, 120, 35 };
    const Step& standing = steps[BubblePopSteps - 1];
    EXPECT_EQ(standing.rect, rest);
    EXPECT_DOUBLE_EQ(standing.opacity, 1);
    EXPECT_LT(standing.at, BubblePopMs);
    bool overshot = false;
    for (int i = 0; i < BubblePopSteps - 1; ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        EXPECT_NEAR(s.rect.x + s.rect.w / 2.0, 160, 1);
        overshot = overshot || s.rect.w > rest.w;
        if (i > 0) {
            EXPECT_GE(s.opacity, steps[i - 1].opacity);
        }
        EXPECT_GT(s.opacity, 0);
    }
    EXPECT_TRUE(overshot);
    EXPECT_LT(steps[0].rect.w, rest.w);
    // Nothing is drawn while it stands: the next draw after the pop is the fade's start.
    const Step& fading = steps[BubblePopSteps];
    EXPECT_DOUBLE_EQ(fading.at, 4000);
    for (size_t i = BubblePopSteps; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(steps[i].opacity, steps[i - 1].opacity);
        EXPECT_LT(steps[i].rect.w, rest.w);
        EXPECT_LT(steps[i].at, 4000 + BubbleOutMs);
    }

    // Gone: the last draw cleared where it was and drew nothing, its frames
    // left the surface, and no draw is due any more.
    auto& last = surface().ticks().back();
    EXPECT_TRUE(last.all.empty());
    ASSERT_FALSE(last.clears.empty());
    EXPECT_EQ(surface().frame_count(), 0u);
    EXPECT_FALSE(m_sprites->draw(m_now + 1000));
    EXPECT_EQ(surface().ticks().size(), ticks);
}

TEST_F(StageBubblesTest, ABubbleIsDrawnOverTheCharactersAtTheDisplaysScale)
{
    SpriteReport walker;
    walker.id = "pimu";
    walker.picture = "seed/walker.svg";
    walker.kind = "svg";
    walker.state = "walk";
    walker.x = 100;
    walker.y = 100;
    walker.width = 80;
    walker.height = 80;
    walker.paused = true;
    walker.at_ms = T0;
    ASSERT_EQ(m_sprites->set_sprites(Label, { StageWindow, { 0, 0, 1600, 1000 }, 2 }, { walker }), std::vector<std::string> { "pimu" });
    ASSERT_EQ(set({ bubble("pimu") }, 2), std::vector<std::string> { "pimu" });
    m_sprites->draw(T0 + BubblePopMs);
    auto& all = surface().ticks().back().all;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].rect, (PhysRect { 200, 200, 160, 160 }));
    EXPECT_EQ(all[1].rect, (PhysRect { 200, 100, 240, 70 }));
}

TEST_F(StageBubblesTest, TheSameListAgainRepaintsAndRedrawsNothingAndABubbleLeftOutGoesAtOnce)
{
    auto a = bubble("pimu");
    auto b = bubble("bobo", "Hi!");
    b.x = 600;
    ASSERT_EQ(set({ a, b }), (std::vector<std::string> { "pimu", "bobo" }));
    m_sprites->draw(T0 + 1000);
    size_t ticks = surface().ticks().size();
    ASSERT_EQ(surface().ticks().back().all.size(), 2u);

    ASSERT_EQ(set({ a, b }), (std::vector<std::string> { "pimu", "bobo" }));
    EXPECT_EQ(m_painter->painted(), 2u);
    m_sprites->draw(T0 + 1100);
    EXPECT_EQ(surface().ticks().size(), ticks);

    // Its character left, or greeted anew: the bubble goes without its fade.
    ASSERT_EQ(set({ b }), std::vector<std::string> { "bobo" });
    m_sprites->draw(T0 + 1200);
    auto& tick = surface().ticks().back();
    ASSERT_EQ(tick.all.size(), 1u);
    EXPECT_EQ(tick.all[0].rect.x, 600);
    EXPECT_TRUE(std::any_of(tick.clears.begin(), tick.clears.end(), [](const PhysRect& r) { return r.x == 100; }));

    // The page went: so do its bubbles, and their frames.
    m_sprites->clear_stage(Label);
    m_sprites->draw(T0 + 1300);
    EXPECT_TRUE(surface().ticks().back().all.empty());
    EXPECT_EQ(surface().frame_count(), 0u);
}

TEST_F(StageBubblesTest, WhatCannotBeDrawnStaysWithThePage)
{
    struct Case {
        const char* what;
        BubbleReport bubble;
    };
    auto ended = bubble("pimu");
    ended.start_ms = T0 - 5000;
    ended.out_ms = T0 - 1000;
    auto empty = bubble("pimu");
    empty.width = 0;
    auto endless = bubble("pimu");
    endless.x = std::numeric_limits<double>::infinity();
    const Case cases[] = { { "one that has gone", ended }, { "one of no size", empty }, { "one at no place", endless } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(set({ c.bubble }).empty());
    }
    // A painting that fails.
    m_painter->set_failing(true);
    EXPECT_TRUE(set({ bubble("pimu") }).empty());
    m_painter->set_failing(false);
    // Two for one character: the first counts.
    auto second = bubble("pimu", "Again");
    EXPECT_EQ(set({ bubble("pimu"), second }), std::vector<std::string> { "pimu" });

    // Shaped, the page's window is cut to its own drawing, bubbles included;
    // and without a painter there is nothing to paint them with.
    make(platform::SpriteSurfaceMode::Shaped);
    EXPECT_TRUE(set({ bubble("pimu") }).empty());
    EXPECT_EQ(m_painter->painted(), 0u);
    make(platform::SpriteSurfaceMode::Composited, false);
    EXPECT_TRUE(set({ bubble("pimu") }).empty());
}

TEST(BubbleText, WhiteSpaceIsCollapsedAsThePageShowsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Hello there!", "Hello there!" },
        { "  Hello \n\t there!  ", "Hello there!" },
        { "\n", "" },
        { "Merhaba,\r\ndünya", "Merhaba, dünya" },
    };
    for (auto& [text, shown] : cases)
        EXPECT_EQ(collapse_white_space(text), shown) << text;
}

} // namespace
} // namespace kobalune
