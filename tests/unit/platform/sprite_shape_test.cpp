// The shapes the shaped sprite surface cuts its window to: a frame's
// opaque pixels, and the union of the sprites' shapes, each in the banded
// form the X server takes without checking it further. Each case is drawn
// as text ('#' opaque) and checked pixel by pixel, and for the form.

#include "platform/sprite_shape.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace kobalune::platform {
namespace {

using Art = std::vector<std::string>;
using Pixels = std::set<std::pair<int, int>>;

/// Premultiplied ARGB32 words of a drawing: '#' opaque, '+' alpha 128
/// (just half), '-' alpha 127 (just under), anything else transparent.
std::vector<uint32_t> frame_of(const Art& art)
{
    // Rows are packed end to end with no padding, and callers take the width from the first row,
    // so a drawing's rows must all be equally long.
    std::vector<uint32_t> words;
    for (auto& row : art) {
        for (char c : row) {
            // Red is half of alpha, so no colour exceeds its alpha, as premultiplied pixels
            // require: '+' gives 0x80400000 and '-' gives 0x7f3f0000.
            uint32_t alpha = c == '#' ? 255 : c == '+' ? 128 : c == '-' ? 127 : 0;
            words.push_back(alpha << 24 | (alpha / 2) << 16);
        }
    }
    return words;
}

// The expected side of each comparison, read straight from the text and not through the code under
// test. Mirroring happens within the drawing, before the offset is added.
Pixels pixels_of(const Art& art, int dx = 0, int dy = 0, bool mirrored = false)
{
    Pixels pixels;
    for (int y = 0; y < static_cast<int>(art.size()); ++y) {
        int w = static_cast<int>(art[y].size());
        for (int x = 0; x < w; ++x) {
            // With w = 6, x = 0 reads column 5, so "##...." yields pixels 4 and 5.
            char c = art[y][mirrored ? w - 1 - x : x];
            if (c == '#' || c == '+')
                pixels.insert({ x + dx, y + dy });
        }
    }
    return pixels;
}

// A set swallows repeats, so rectangles that overlap would go unnoticed here; expect_banded is
// what catches them.
Pixels pixels_of(const BandedShape& shape)
{
    Pixels pixels;
    for (auto& r : shape) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x)
                pixels.insert({ x, y });
        }
    }
    return pixels;
}

/// The form: bands top to bottom that do not overlap, a band's rectangles
/// sharing top and height, left to right and not touching, and no band
/// right under one with the same spans.
void expect_banded(const BandedShape& shape)
{
    using Spans = std::vector<std::pair<int, int>>;
    Spans last_spans;
    int last_top = 0;
    // Far above any row used here, so the first band passes the overlap check and is not taken to
    // lie right under another.
    int last_bottom = -1000000;
    // The inner loop does the advancing. The first rectangle of a band always matches its own y,
    // so each pass consumes at least one.
    for (size_t i = 0; i < shape.size();) {
        const PhysRect& first = shape[i];
        ASSERT_GT(first.w, 0);
        ASSERT_GT(first.h, 0);
        // Equality is allowed: a band may start on the row where the one above it ends.
        ASSERT_GE(first.y, last_bottom) << "bands overlap at rectangle " << i;
        Spans spans;
        int right = -1000000;
        for (; i < shape.size() && shape[i].y == first.y; ++i) {
            ASSERT_EQ(shape[i].h, first.h) << "a band's rectangles differ in height at " << i;
            // Strictly greater, since a span starting exactly at the previous right edge should
            // have been merged with it.
            ASSERT_GT(shape[i].x, right) << "a band's rectangles overlap or touch at " << i;
            right = shape[i].x + shape[i].w;
            spans.push_back({ shape[i].x, shape[i].w });
        }
        // Both conditions matter: equal spans are fine when empty rows lie between the bands, as
        // those cannot be joined into one rectangle.
        EXPECT_FALSE(first.y == last_bottom && spans == last_spans) << "the band at row " << first.y << " repeats the one above it (from row " << last_top << ")";
        last_spans = spans;
        last_top = first.y;
        last_bottom = first.y + first.h;
    }
}

TEST(SpriteShape, AFramesShapeIsItsPixelsAtLeastHalfCovered)
{
    struct Case {
        const char* name;
        Art art;
        bool mirrored;
        size_t rects; // fewest the form allows
    };
    // Counts add up band by band. The mirrored case reads "....##", "...###", "#....#", three
    // differing rows with 1 + 1 + 2 spans, hence 4.
    const std::vector<Case> cases = {
        { "a solid block is one rectangle", { "####", "####", "####" }, false, 1 },
        { "rows alike make one band", { ".##.", ".##.", "####", "####", ".##." }, false, 3 },
        { "a band holds several spans", { "#.#.##", "#.#.##" }, false, 3 },
        { "just half counts, just under does not", { "+-+", "---", "+++" }, false, 3 },
        { "an empty row between parts", { "##..", "....", "..##" }, false, 2 },
        { "mirrored reads each row from its end", { "##....", "###...", "#....#" }, true, 4 },
        { "nothing opaque is no rectangle", { "....", "-..-" }, false, 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int w = static_cast<int>(c.art[0].size());
        int h = static_cast<int>(c.art.size());
        auto words = frame_of(c.art);
        BandedShape shape = opaque_shape(words, w, h, c.mirrored);
        // Pixels alone would also match a shape split into needless pieces; the count and the form
        // check rule that out.
        EXPECT_EQ(pixels_of(shape), pixels_of(c.art, 0, 0, c.mirrored));
        EXPECT_EQ(shape.size(), c.rects);
        expect_banded(shape);
    }
}

TEST(SpriteShape, TheUnionHoldsEveryShapesPixelsInTheBoundsAndNoOthers)
{
    const Art disc = { "..##..", ".####.", "######", "######", ".####.", "..##.." };
    const Art ring = { "####", "#..#", "#..#", "####" };
    const Art bar = { "########" };
    struct Placed {
        const Art* art;
        int x;
        int y;
    };
    struct Case {
        const char* name;
        std::vector<Placed> shapes;
        PhysRect bounds;
    };
    // In the case cut on every side, the disc at -2, -3 keeps only its rows 3 to 5, moved to 0 to
    // 2, and the ring at 6, 5 keeps two columns and two rows.
    const std::vector<Case> cases = {
        { "apart, side by side", { { &disc, 0, 0 }, { &ring, 10, 1 } }, { 0, 0, 40, 40 } },
        { "overlapping", { { &disc, 0, 0 }, { &ring, 3, 2 }, { &bar, -1, 3 } }, { -5, -5, 40, 40 } },
        { "spans that touch become one", { { &ring, 0, 0 }, { &ring, 4, 0 } }, { 0, 0, 40, 40 } },
        { "a hole filled by another shape", { { &ring, 5, 5 }, { &bar, 3, 6 }, { &bar, 3, 7 } }, { 0, 0, 40, 40 } },
        { "the same shape twice in one place", { { &disc, 2, 2 }, { &disc, 2, 2 } }, { 0, 0, 40, 40 } },
        { "rows apart, gaps between", { { &bar, 0, 0 }, { &bar, 0, 9 }, { &disc, 20, 3 } }, { 0, 0, 40, 40 } },
        { "cut by the bounds on every side", { { &disc, -2, -3 }, { &ring, 6, 5 }, { &bar, 5, 1 } }, { 0, 0, 8, 7 } },
        { "wholly outside the bounds", { { &disc, 50, 0 }, { &ring, 0, -20 } }, { 0, 0, 40, 40 } },
        { "no shapes", {}, { 0, 0, 40, 40 } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled completely before any pointer into it is taken below, because a later push_back
        // could move the elements and leave those pointers dangling.
        std::vector<BandedShape> shapes;
        Pixels expected;
        for (auto& placed : c.shapes) {
            auto words = frame_of(*placed.art);
            shapes.push_back(opaque_shape(words, static_cast<int>((*placed.art)[0].size()), static_cast<int>(placed.art->size()), false));
            for (auto& p : pixels_of(*placed.art, placed.x, placed.y)) {
                // The far edges are exclusive: with x = 0 and w = 8, column 7 is kept and column 8
                // dropped.
                if (p.first >= c.bounds.x && p.first < c.bounds.x + c.bounds.w && p.second >= c.bounds.y && p.second < c.bounds.y + c.bounds.h)
                    expected.insert(p);
            }
        }
        std::vector<PlacedShape> placed;
        for (size_t i = 0; i < shapes.size(); ++i)
            placed.push_back({ &shapes[i], c.shapes[i].x, c.shapes[i].y });
        BandedShape shape = union_of_shapes(placed, c.bounds);
        // An empty expectation, as with no shapes, demands an empty result: any rectangle with
        // area would add pixels, and expect_banded refuses one without.
        EXPECT_EQ(pixels_of(shape), expected);
        expect_banded(shape);
    }
}

} // namespace
} // namespace kobalune::platform
