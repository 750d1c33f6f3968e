#pragma once

// The stage's speech bubbles (a character's greeting, a first-run tip)
// painted natively, as the stage page's stylesheet draws them: a white
// rounded box with its arrow, its soft shadow and its thin blue ring, the
// text in the page's font. A bubble is painted once at rest; its pop and
// fade are poses (a scale about the arrow's edge and a shift) of that one
// painting. Before it is painted, a bubble's text can be laid out here as
// the page lays it out, for its size. The GTK backend paints and measures
// with cairo and pango; the headless one makes plain deterministic pictures
// and sizes for the tests.

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kobalune::platform {

/// Which of the page's bubbles: they differ in how wide they may grow.
enum class BubbleKind {
    /// A character's greeting (`.tip.say`): at most 220 px of text a line.
    Say,
    /// A first-run tip (`.tip`): at most 240 px.
    Tip,
};

/// A bubble's text to be laid out.
struct BubbleText {
    /// The text, its white space collapsed as the page shows it.
    std::string text;
    BubbleKind kind { BubbleKind::Tip };
};

/// A bubble's box (padding included, arrow and shadow not) as the page lays
/// it out: its element's offsetWidth and offsetHeight, logical pixels.
struct BubbleSize {
    int width { 0 };
    int height { 0 };

    bool operator==(const BubbleSize&) const = default;
};

/// One bubble as the page laid it out.
struct BubbleLook {
    /// The text, its white space collapsed as the page shows it.
    std::string text;
    /// The box (padding included, arrow and shadow not), logical pixels.
    double width { 0 };
    double height { 0 };
    /// The arrow on the top edge (the bubble stands below its character), else on the bottom one.
    bool below { false };
    /// Device pixels per logical pixel.
    double scale { 1 };
};

/// A bubble's transform while it pops in or fades out, as the page's
/// animation gives it: scaled about the middle of its arrow's edge, then
/// shifted down by `shift` logical pixels times `size`.
struct BubblePose {
    double size { 1 };
    double shift { 0 };

    bool operator==(const BubblePose&) const = default;
};

/// One painted pose: premultiplied ARGB32 (cairo's ARGB32), rows packed.
struct BubbleImage {
    int width { 0 };
    int height { 0 };
    /// Where its top left lies from the box's top left, device pixels.
    int32_t x { 0 };
    int32_t y { 0 };
    std::vector<uint8_t> pixels;
};

class BubblePainter {
public:
    virtual ~BubblePainter();
    /// One picture per pose, in order. Safe from any one thread at a time.
    virtual Result<std::vector<BubbleImage>> paint(const BubbleLook& look, std::span<const BubblePose> poses) = 0;
    /// The size the page gives a bubble of this text, whatever the display's scale. Safe from any one thread at a time.
    virtual Result<BubbleSize> measure(const BubbleText& text) = 0;
};

/// The GTK backend's painter: cairo, with pango's fonts from fontconfig as the web engine finds them.
std::unique_ptr<BubblePainter> make_cairo_bubble_painter();

} // namespace kobalune::platform
