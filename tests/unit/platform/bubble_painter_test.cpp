// The GTK painter's measure of a bubble's text, where it does not hang on
// the fonts: what it refuses, an empty box, and the widths its kind allows.
// Its sizes are held against the engine's own in tests/engine/bubble_sizes.ts.
#include "platform/bubble_painter.h"

#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

TEST(BubblePainterTest, AMeasureIsThePagesBoxOrARefusal)
{
    auto painter = make_cairo_bubble_painter();
    auto broken = painter->measure({ "Hi \xc3\x28", BubbleKind::Say });
    ASSERT_TRUE(broken.is_error());
    EXPECT_EQ(broken.error().message, "the bubble's text is not UTF-8");

    // No text: the padding alone, no line.
    auto empty = painter->measure({ "", BubbleKind::Tip });
    ASSERT_FALSE(empty.is_error());
    EXPECT_EQ(*empty, (BubbleSize { 26, 18 }));

    // A text far wider than a line: the box as wide as its kind allows, in whole lines of 16 px.
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word ";
    words.pop_back();
    for (auto [kind, width] : { std::pair(BubbleKind::Say, 246), std::pair(BubbleKind::Tip, 266) }) {
        auto size = painter->measure({ words, kind });
        ASSERT_FALSE(size.is_error());
        EXPECT_EQ(size->width, width);
        EXPECT_GE(size->height, 18 + 2 * 16);
        EXPECT_EQ((size->height - 18) % 16, 0);
    }
}

} // namespace
} // namespace kobalune::platform
