#pragma once

// A surface that draws pictures ("sprites") natively from frames uploaded
// once, for the stage's characters. Each tick the caller hands over the whole
// list of sprites; the surface works out what changed, clears what the last
// tick drew there and draws what lies on it, and does nothing at all when
// nothing changed.
//
// A frame is given to a surface with where its pixels are read from; the
// display holds frames up to a byte budget. A frame not held is uploaded
// when a tick draws it, and the frames least likely to be drawn soon make
// room for it (see make_room: loops that do not fit keep a part of
// themselves held instead of each pushing out what comes round next).
//
// Backends: gtk/ draws on X11 (one click-through ARGB window blended by the
// compositing manager where one runs, else one window cut to the sprites'
// shapes);
// headless/ records each tick for the tests. One thread at a time uses a
// surface.

#include "base/result.h"
#include "platform/desktop.h"
#include "platform/monitors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kobalune::platform {

/// A frame uploaded to a surface.
using SpriteFrameId = uint32_t;
/// The frames of one animation's loop (a strip) on a surface: how often one
/// of them comes round tells the surface when the others come round too.
using SpriteFrameGroup = uint64_t;

struct SpriteFrameSize {
    int width { 0 };
    int height { 0 };
};

/// Where a surface reads a frame's pixels, each time it uploads the frame.
class SpriteFramePixels {
public:
    virtual ~SpriteFramePixels();
    /// Writes the frame's `width * height` premultiplied ARGB32 pixels (as
    /// cairo's ARGB32 image surfaces hold them: native-endian words, alpha in
    /// the top byte), rows packed, to `out`, which holds just so many bytes.
    virtual Result<void> read(std::span<uint8_t> out) const = 0;
};

/// One sprite to draw: a frame at a place, with its opacity and facing.
struct SpriteDraw {
    /// Which sprite this is from tick to tick (an overlay, say); unique in a list.
    uint64_t key { 0 };
    SpriteFrameId frame { 0 };
    int32_t x { 0 }; ///< top left, physical pixels relative to the surface
    int32_t y { 0 };
    double opacity { 1 }; ///< 0 to 1
    bool mirrored { false }; ///< drawn flipped left to right

    bool operator==(const SpriteDraw&) const = default;
};

/// A sprite as a tick draws it: where it lands.
struct PlacedSprite {
    SpriteDraw sprite;
    PhysRect rect;

    bool operator==(const PlacedSprite&) const = default;
};

/// How a tick draws one sprite.
struct SpriteDrawPart {
    /// The part of the sprite's box drawn: all of it for a sprite that
    /// changed, else the part that the cleared rectangles it meets span.
    PhysRect box;
    /// No other sprite lies in the sprite's box: its pixels replace what was
    /// there, and nothing was cleared under its new place.
    bool alone { false };

    bool operator==(const SpriteDrawPart&) const = default;
};

/// What one tick does. The clears come first, each its own small request, so
/// that the screen is repainted only where things changed; then each sprite
/// that changed or meets a cleared rectangle is drawn, bottom first: one
/// alone replaces the pixels of its box, the others are drawn over, clipped
/// to the cleared rectangles.
struct SpriteTick {
    /// Where sprites were or are now that changed: the old places of every
    /// sprite that moved, changed frame, opacity or facing or went, and the
    /// new places of those that came or changed, except where a sprite
    /// alone lies now (its own draw replaces those pixels).
    std::vector<PhysRect> clears;
    std::vector<PlacedSprite> draws;
    /// For each of draws, how it is drawn.
    std::vector<SpriteDrawPart> parts;
    /// Every sprite now, bottom first, whether drawn this tick or not.
    std::vector<PlacedSprite> all;

    /// Whether the tick changes nothing on the screen.
    bool empty() const { return clears.empty() && draws.empty(); }
};

/// How a surface puts sprites on the screen.
enum class SpriteSurfaceMode {
    /// One transparent window, blended by the compositing manager: soft
    /// edges, opacity.
    Composited,
    /// Without a compositing manager: one window cut to the shapes of the
    /// sprites' frames (1-bit edges, no opacity).
    Shaped,
};

std::string_view to_string(SpriteSurfaceMode mode);

/// What a surface did since it was made, for the debug log and the benchmarks.
struct SpriteSurfaceCounts {
    uint64_t ticks { 0 }; ///< draws that changed something
    uint64_t drawn { 0 }; ///< sprites those ticks drew (shaped: every sprite shown)
    uint64_t uploads { 0 }; ///< frames read from where their pixels are and put into the display
    uint64_t evictions { 0 }; ///< frames taken off the display to make room
};

/// Where a surface goes.
struct SpriteSurfaceSpec {
    std::string title; ///< "Kobalune Stage"
    PhysRect rect; ///< in physical pixels of the screen
};

class SpriteSurface {
public:
    virtual ~SpriteSurface();
    SpriteSurface(const SpriteSurface&) = delete;
    SpriteSurface& operator=(const SpriteSurface&) = delete;

    SpriteSurfaceMode mode() const { return m_mode; }
    const PhysRect& rect() const { return m_rect; }

    /// A new group for the frames of one loop (see add_frame).
    SpriteFrameGroup add_group() { return m_next_group++; }
    /// Adds a frame of `width` x `height` whose pixels `pixels` gives; it
    /// is uploaded when first drawn. The frames of one loop share a group
    /// (from add_group); without one (0) a frame is a group of its own.
    Result<SpriteFrameId> add_frame(int width, int height, std::shared_ptr<const SpriteFramePixels> pixels, SpriteFrameGroup group = 0);
    /// Adds a frame from pixels the surface copies: premultiplied ARGB32 (see
    /// SpriteFramePixels), `stride` bytes from one row to the next.
    Result<SpriteFrameId> add_frame(int width, int height, int stride, std::span<const uint8_t> pixels);
    /// Frees a frame. Sprites that still show it are dropped at the next tick.
    void remove_frame(SpriteFrameId frame);
    /// How many frames were added and not removed.
    size_t frame_count() const { return m_frames.size(); }

    /// Bytes of the display's memory that the frames uploaded may take: past
    /// it, frames are taken off to make room, those of loops no longer shown
    /// first (see make_room). A tick that draws more than fits holds what it
    /// draws until the next one.
    void set_upload_budget(size_t bytes) { m_budget = bytes; }
    size_t upload_budget() const { return m_budget; }
    /// Bytes the frames held in the display take now.
    size_t uploaded_bytes() const { return m_uploaded_bytes; }
    /// Bytes of the display's memory the surface holds besides its frames
    /// (a shaped surface's background); the budget counts them too.
    size_t held_bytes() const { return m_held_bytes; }
    /// How many facings of frames are held in the display now.
    size_t uploaded_count() const { return m_uploaded.size(); }
    const SpriteSurfaceCounts& counts() const { return m_counts; }

    /// Draws the sprites, bottom first. A sprite with an unknown frame, a
    /// repeated key or no opacity is left out, and so is one whose frame
    /// cannot be uploaded (said in the log). Returns whether anything was
    /// drawn: false when nothing changed since the last tick.
    bool draw(const std::vector<SpriteDraw>& sprites);

    /// Where the surface takes clicks, in its own physical pixels; empty
    /// means nowhere: every click passes through to the windows below (the
    /// default).
    Result<void> set_input_region(const std::vector<PhysRect>& rects);

    /// Stacks the surface's windows directly below another top-level window
    /// of the same screen (a stage's web window), so that what that window
    /// draws lies over the sprites. Called again after that window was raised.
    Result<void> place_below(NativeWindow sibling) { return place_below_impl(sibling); }

protected:
    SpriteSurface(SpriteSurfaceMode mode, PhysRect rect)
        : m_mode(mode)
        , m_rect(rect)
    {
    }

    /// What the display holds of a frame: one of its facings (a frame drawn
    /// mirrored is uploaded so, since the display draws a frame read through
    /// a transform up to twice as slowly).
    struct Upload {
        SpriteFrameId frame { 0 };
        bool mirrored { false };
        auto operator<=>(const Upload&) const = default;
    };
    /// Says what the display holds for the surface besides its frames, so
    /// that frames and all stay within the budget.
    void set_held_bytes(size_t bytes) { m_held_bytes = bytes; }
    /// Bytes of the display's memory one upload of a frame of this size
    /// takes: its pixels (shaped, its shape is held by the program).
    size_t upload_bytes(int width, int height) const;
    /// Whether draw_impl uses every sprite of tick.all, not just tick.draws:
    /// shaped, the window is cut to every sprite's frame.
    bool draws_all_sprites() const { return m_mode == SpriteSurfaceMode::Shaped; }
    /// Puts a frame (facing as `upload` says) into the display, its pixels
    /// read from `pixels`.
    virtual Result<void> upload_impl(Upload upload, int width, int height, const SpriteFramePixels& pixels) = 0;
    /// Takes an upload off the display.
    virtual void evict_impl(Upload upload) = 0;
    /// Draws a tick. Every frame it draws is uploaded in the facing drawn:
    /// tick.draws', or shaped, tick.all's.
    virtual void draw_impl(const SpriteTick& tick) = 0;
    virtual Result<void> set_input_region_impl(const std::vector<PhysRect>& rects) = 0;
    virtual Result<void> place_below_impl(NativeWindow sibling) = 0;

private:
    /// When a facing of a frame was drawn, held in the display or not.
    struct Seen {
        uint64_t last { 0 }; ///< the last tick that drew it; 0: never
        uint64_t shown_at { 0 }; ///< the first tick of the run of ticks that drew it last
        uint64_t period { 0 }; ///< ticks from the showing before that one to it; 0: not known
    };
    struct FrameEntry {
        SpriteFrameSize size;
        std::shared_ptr<const SpriteFramePixels> pixels;
        SpriteFrameGroup group { 0 };
        Seen seen[2]; ///< as drawn, then mirrored
    };
    /// One facing of a group's frames.
    struct GroupSeen {
        uint64_t last { 0 }; ///< the last tick that drew one of them
        uint64_t period { 0 }; ///< the last period one of them was seen to come round in
    };
    /// Notes that this tick draws a facing of a frame.
    void saw(Upload upload);
    /// Uploads what a tick draws, making room first. The sprites whose
    /// frame could not be uploaded are returned.
    std::set<uint64_t> upload_for(const SpriteTick& tick);
    void evict(Upload upload);
    /// Takes frames off the display until `bytes` more fit the budget.
    void make_room(size_t bytes);
    /// Which held upload goes next to make room, none drawn this tick; none
    /// when every one is.
    std::optional<Upload> eviction_choice() const;

    SpriteSurfaceMode m_mode;
    PhysRect m_rect;
    std::map<SpriteFrameId, FrameEntry> m_frames;
    std::map<SpriteFrameId, SpriteFrameSize> m_sizes;
    SpriteFrameId m_next_frame { 1 };
    std::vector<PlacedSprite> m_drawn;
    size_t m_budget { 32u << 20 };
    size_t m_uploaded_bytes { 0 };
    size_t m_held_bytes { 0 };
    /// What the display holds.
    std::set<Upload> m_uploaded;
    /// By group and facing (group * 2 + mirrored).
    std::map<uint64_t, GroupSeen> m_groups;
    /// How many frames each group has.
    std::map<SpriteFrameGroup, size_t> m_group_sizes;
    SpriteFrameGroup m_next_group { 1 };
    uint64_t m_tick { 0 };
    SpriteSurfaceCounts m_counts;
    /// Frames whose last upload failed (said in the log once).
    std::set<SpriteFrameId> m_failed;
};

/// The sprites of a list that a surface can draw, placed: unknown frames,
/// repeated keys and invisible sprites are left out. Opacity is clamped to 0..1.
std::vector<PlacedSprite> place_sprites(const std::vector<SpriteDraw>& sprites, const std::map<SpriteFrameId, SpriteFrameSize>& frames);

/// What a tick must do to go from the sprites drawn last to these.
SpriteTick plan_sprite_tick(const std::vector<PlacedSprite>& before, const std::vector<PlacedSprite>& now);

/// A surface on the X display named (GDK's display name; empty: $DISPLAY):
/// composited when a compositing manager owns _NET_WM_CM_S<screen>, else
/// shaped. Fails when the display or its extensions are missing.
Result<std::unique_ptr<SpriteSurface>> make_x11_sprite_surface(const std::string& display_name, const SpriteSurfaceSpec& spec);

} // namespace kobalune::platform
