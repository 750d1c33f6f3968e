#pragma once

// A greeting's or tip's bubble laid out and placed by the backend as the
// stage page would show it: its size from the painter's layout of its text
// (the page's stylesheet), its place above its character, or below it with
// the arrow on top when there is no room, kept inside the stage window's
// width; and the times it comes and starts to go.

#include "platform/bubble_painter.h"
#include "stage/stage_bubbles.h"
#include "state/core.h"

#include <string_view>

namespace kobalune {

/// How long the page shows a greeting or a tip before it starts to fade.
inline constexpr double BubbleShowMs = 4000;

/// Where a bubble goes, in the stage's logical pixels.
struct BubblePlace {
    /// Its box's top left corner, whole pixels.
    double left { 0 };
    double top { 0 };
    /// Below its character: the arrow points up.
    bool below { false };

    bool operator==(const BubblePlace&) const = default;
};

/// The page's placeBubble: centred 14 px above the character `view`, or
/// 14 px below it when that leaves less than 8 px above, and moved along to
/// keep 8 px from either side of a window `window_width` wide.
BubblePlace place_bubble(const LogicalRect& view, platform::BubbleSize bubble, double window_width);

/// A character's line in its bubble, as the page would lay it out and place
/// it over the character `view` on a window `window_width` wide, coming at
/// `start_ms` (ms since the epoch); the painter's error when it cannot lay
/// the text out.
Result<BubbleReport> bubble_for(platform::BubblePainter& painter, std::string_view id, std::string_view text, platform::BubbleKind kind, const LogicalRect& view,
    double window_width, double start_ms);

} // namespace kobalune
