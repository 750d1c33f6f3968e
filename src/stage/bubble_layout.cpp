/*
 * Places a bubble centred above a character's box, or below it when the top of the window is too
 * near, and builds the report that carries its text, place and times.
 */
#include "stage/bubble_layout.h"

#include <algorithm>
#include <cmath>

namespace kobalune {

namespace {

/// Math.round: to the nearest whole number, halves up (-2.5 to -2).
double js_round(double value)
{
    return std::floor(value + 0.5);
}

} // namespace

BubblePlace place_bubble(const LogicalRect& view, platform::BubbleSize bubble, double window_width)
{
    double left = view.x + view.width / 2 - bubble.width / 2.0;
    double top = view.y - bubble.height - 14;
    bool below = false;
    // A box at y 30 with a bubble 40 high gives -24, so the bubble goes below: for a box 100 high,
    // at 144.
    if (top < 8) {
        below = true;
        top = view.y + view.height + 14;
    }
    // In a window too narrow for it and both margins, it keeps the right one.
    left = std::min(std::max(8.0, left), window_width - bubble.width - 8);
    return { js_round(left), js_round(top), below };
}

Result<BubbleReport> bubble_for(platform::BubblePainter& painter, std::string_view id, std::string_view text, platform::BubbleKind kind, const LogicalRect& view,
    double window_width, double start_ms)
{
    // Collapsed before measuring, so that the size belongs to the very text the report carries.
    std::string shown = collapse_white_space(text);
    TRY_RESULT(size, painter.measure({ shown, kind }));
    BubblePlace place = place_bubble(view, size, window_width);
    return BubbleReport {
        .id = std::string(id),
        .text = std::move(shown),
        .x = place.left,
        .y = place.top,
        .width = static_cast<double>(size.width),
        .height = static_cast<double>(size.height),
        .below = place.below,
        .start_ms = start_ms,
        .out_ms = start_ms + BubbleShowMs,
    };
}

} // namespace kobalune
