#pragma once

// A sprite surface without a display: it keeps what each tick did, so that
// tests see which frames were uploaded, what was cleared and what was drawn.
// It holds frames in its pretend display as the X11 surface does, by the
// same byte count.

#include "platform/sprite_surface.h"

#include <map>
#include <set>
#include <vector>

namespace kobalune::platform {

class HeadlessSpriteSurface final : public SpriteSurface {
public:
    explicit HeadlessSpriteSurface(PhysRect rect, SpriteSurfaceMode mode = SpriteSurfaceMode::Composited)
        : SpriteSurface(mode, rect)
    {
    }

    /// One uploaded frame: its size and its pixels as four bytes each, rows packed.
    struct Frame {
        int width { 0 };
        int height { 0 };
        std::vector<uint8_t> pixels;
    };

    /// The frames held in the display now (shaped: in either facing).
    const std::map<SpriteFrameId, Frame>& frames() const { return m_frames; }
    /// How many uploads there were in all (shaped: each facing counts), those taken off since included.
    size_t uploads() const { return m_uploads; }
    /// Every tick that drew, in order.
    const std::vector<SpriteTick>& ticks() const { return m_ticks; }
    const std::vector<PhysRect>& input_region() const { return m_input; }
    /// The windows the surface was placed below, in order.
    const std::vector<NativeWindow>& placed_below() const { return m_below; }
    /// How many sprites ticks drew whose frame (facing) the display did not hold: none, ever.
    size_t drawn_not_held() const { return m_drawn_not_held; }
    /// Holds `bytes` of the pretend display besides the frames, as the X11
    /// surface's background does when shaped.
    void hold_background(size_t bytes) { set_held_bytes(bytes); }
    /// Makes the next upload fail, as a display that ran out of memory would.
    void fail_next_upload() { m_fail_upload = true; }

protected:
    Result<void> upload_impl(Upload upload, int width, int height, const SpriteFramePixels& pixels) override;
    void evict_impl(Upload upload) override;
    void draw_impl(const SpriteTick& tick) override;
    Result<void> set_input_region_impl(const std::vector<PhysRect>& rects) override
    {
        m_input = rects;
        return {};
    }
    Result<void> place_below_impl(NativeWindow sibling) override
    {
        m_below.push_back(sibling);
        return {};
    }

private:
    std::map<SpriteFrameId, Frame> m_frames;
    std::set<Upload> m_held;
    std::vector<SpriteTick> m_ticks;
    std::vector<PhysRect> m_input;
    std::vector<NativeWindow> m_below;
    size_t m_uploads { 0 };
    size_t m_drawn_not_held { 0 };
    bool m_fail_upload { false };
};

} // namespace kobalune::platform
