#pragma once

// The speech bubbles of a stage (a character's greeting, a first-run tip)
// drawn natively, above its characters, where the stage's surface is
// composited. The page lays a bubble out as it would show it and reports its
// text, its box and arrow side, and when it comes and when it starts to go;
// the bubble is painted once and drawn in a few steps while it pops in and
// fades out, and not again while it stands. It follows nothing: it stays
// where it was put, as the page's own does.

#include "platform/bubble_painter.h"
#include "platform/sprite_surface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kobalune {

/// One bubble as its stage page reports it.
struct BubbleReport {
    /// The character it belongs to.
    std::string id;
    std::string text;
    /// Its box in the stage's logical pixels, as the page places it.
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    /// Below its character: the arrow points up.
    bool below { false };
    /// When it pops in and when it starts to fade out, milliseconds since the epoch.
    double start_ms { 0 };
    double out_ms { 0 };

    bool operator==(const BubbleReport&) const = default;
};

/// The page's pop (scale .6 to 1 with an overshoot, 8 px up, opacity 0 to
/// 1) and fade (to scale .85, 4 px down, opacity 0), and the steps each is
/// drawn in.
inline constexpr double BubblePopMs = 380;
inline constexpr double BubbleOutMs = 250;
inline constexpr int BubblePopSteps = 6;
inline constexpr int BubbleOutSteps = 4;

/// The poses a bubble is painted in: its pop's steps, at rest, its fade's steps.
std::span<const platform::BubblePose> bubble_poses();

/// What a bubble shows at a moment: which of bubble_poses(), how opaque.
struct BubbleShown {
    size_t pose { 0 };
    double opacity { 1 };

    bool operator==(const BubbleShown&) const = default;
};
/// Nothing before it comes and once it has gone.
std::optional<BubbleShown> bubble_shown_at(const BubbleReport& bubble, double now_ms);
/// When what a bubble shows changes next after `now_ms`; nothing once it has gone.
std::optional<double> bubble_change_after(const BubbleReport& bubble, double now_ms);

/// A text's white space as the page shows it: each run one space, none at either end.
std::string collapse_white_space(std::string_view text);

/// A bubble's poses painted for one display scale.
struct PaintedBubble {
    BubbleReport report;
    double scale { 1 };
    std::shared_ptr<const std::vector<platform::BubbleImage>> images;
};

/// One stage's bubbles and their frames on its surface. The surface's
/// calls are made by draw() alone, on the drawing thread.
class StageBubbles {
public:
    /// The painting held for a report at a scale, when it looks the same (to be drawn again, not painted).
    std::shared_ptr<const std::vector<platform::BubbleImage>> painting_for(const BubbleReport& report, double scale) const;
    /// Takes the stage's whole list of bubbles; those it held and no longer does go at the next draw.
    void set(std::vector<PaintedBubble> bubbles);
    void clear() { set({}); }
    bool empty() const { return m_bubbles.empty(); }

    /// Adds what the bubbles show at `now_ms` to `draws`, over what is there,
    /// putting their frames on the surface as they are first shown and taking
    /// off those of bubbles gone. Returns when they change next.
    std::optional<double> draw(platform::SpriteSurface& surface, double scale, double now_ms, std::vector<platform::SpriteDraw>& draws);
    /// The surface went, and its frames with it.
    void surface_gone();

private:
    struct Bubble {
        PaintedBubble painted;
        uint64_t key { 0 };
        /// Each pose's frame on the surface; 0 until first shown.
        std::vector<platform::SpriteFrameId> frames;
    };
    std::vector<Bubble> m_bubbles;
    /// Frames of bubbles gone, to take off the surface at the next draw.
    std::vector<platform::SpriteFrameId> m_stale;
    uint64_t m_next_key { 1 };
};

} // namespace kobalune
