// A greeting's or tip's bubble laid out and placed by the backend as the
// stage page does it (web/stage/geometry.ts, placeBubble; texts.ts). The
// sizes the GTK painter gives are checked against the engine's own layout in
// tests/engine/bubble_sizes.ts.
#include "stage/bubble_layout.h"

#include "platform/headless/headless_bubble_painter.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

using platform::BubbleKind;
using platform::BubbleSize;

TEST(BubbleLayoutTest, APlaceIsThePagesAboveOrBelowItsCharacterAndInsideTheWindow)
{
    struct Case {
        const char* what;
        LogicalRect view;
        BubbleSize bubble;
        double window_width;
        BubblePlace place;
    };
    const Case cases[] = {
        { "centred 14 px above", { 400, 300, 100, 100 }, { 100, 35 }, 1000, { 400, 251, false } },
        { "a character wider than its bubble", { 100, 300, 400, 120 }, { 100, 35 }, 1000, { 250, 251, false } },
        { "kept 8 px from the left edge", { 0, 300, 60, 60 }, { 100, 35 }, 1000, { 8, 251, false } },
        { "kept 8 px from the right edge", { 950, 300, 50, 50 }, { 100, 35 }, 1000, { 892, 251, false } },
        { "8 px above is room enough", { 400, 57, 100, 100 }, { 100, 35 }, 1000, { 400, 8, false } },
        { "less is not: below, 14 px under it", { 400, 56, 100, 100 }, { 100, 35 }, 1000, { 400, 170, true } },
        { "below at the top left corner", { 0, 0, 80, 80 }, { 100, 52 }, 1000, { 8, 94, true } },
        { "rounded to whole pixels", { 100.3, 300.6, 99.5, 100 }, { 100, 35 }, 1000, { 100, 252, false } },
        { "a window narrower than it: the right margin holds", { 10, 300, 50, 50 }, { 100, 35 }, 90, { -18, 251, false } },
        // Math.round takes a half up, below zero too.
        { "halves round up", { 10, 300, 50, 50 }, { 100, 35 }, 100.5, { -7, 251, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_bubble(c.view, c.bubble, c.window_width), c.place);
    }
}

TEST(BubbleLayoutTest, ALineIsMeasuredPlacedAndTimedAsThePageWouldShowIt)
{
    platform::HeadlessBubblePainter painter;
    constexpr double Start = 1'700'000'000'000.0;
    // Its white space as the page shows it; 12 characters of 7 px, on one line.
    auto said = bubble_for(painter, "pimu", "  Hello \n there! ", BubbleKind::Say, { 400, 300, 100, 100 }, 1000, Start);
    ASSERT_FALSE(said.is_error()) << said.error().message;
    BubbleReport expected { .id = "pimu", .text = "Hello there!", .x = 395, .y = 252, .width = 110, .height = 34, .below = false, .start_ms = Start, .out_ms = Start + 4000 };
    EXPECT_EQ(*said, expected);

    // A greeting wraps sooner than a tip: 455 px of text are two lines of a
    // tip's 240 and three of a greeting's 220. A character at the top has it below.
    std::string long_line(65, 'a');
    auto tip = bubble_for(painter, "pimu", long_line, BubbleKind::Tip, { 400, 20, 100, 100 }, 1000, Start);
    auto say = bubble_for(painter, "pimu", long_line, BubbleKind::Say, { 400, 20, 100, 100 }, 1000, Start);
    ASSERT_FALSE(tip.is_error() || say.is_error());
    EXPECT_EQ(std::tuple(tip->width, tip->height, tip->x, tip->y, tip->below), std::tuple(266.0, 50.0, 317.0, 134.0, true));
    EXPECT_EQ(std::tuple(say->width, say->height, say->x, say->y, say->below), std::tuple(246.0, 66.0, 327.0, 134.0, true));

    // A text the painter cannot lay out is no bubble, and says why.
    painter.set_failing(true);
    auto failed = bubble_for(painter, "pimu", "Hello", BubbleKind::Say, { 400, 300, 100, 100 }, 1000, Start);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "the bubble could not be measured");
}

} // namespace
} // namespace kobalune
