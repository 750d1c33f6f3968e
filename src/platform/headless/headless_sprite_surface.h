#pragma once

// A sprite surface without a display: it keeps what each tick did, so that
// tests see which frames were uploaded, what was cleared and what was drawn.

#include "platform/sprite_surface.h"

#include <map>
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

    const std::map<SpriteFrameId, Frame>& frames() const { return m_frames; }
    /// How many frames were uploaded in all, those removed since included.
    size_t uploads() const { return m_uploads; }
    /// Every tick that drew, in order.
    const std::vector<SpriteTick>& ticks() const { return m_ticks; }
    const std::vector<PhysRect>& input_region() const { return m_input; }
    /// The windows the surface was placed below, in order.
    const std::vector<NativeWindow>& placed_below() const { return m_below; }
    /// Makes the next upload fail, as a display that ran out of memory would.
    void fail_next_upload() { m_fail_upload = true; }

protected:
    Result<void> add_frame_impl(SpriteFrameId id, int width, int height, int stride, std::span<const uint8_t> pixels) override;
    void remove_frame_impl(SpriteFrameId id) override { m_frames.erase(id); }
    void draw_impl(const SpriteTick& tick) override { m_ticks.push_back(tick); }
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
    std::vector<SpriteTick> m_ticks;
    std::vector<PhysRect> m_input;
    std::vector<NativeWindow> m_below;
    size_t m_uploads { 0 };
    bool m_fail_upload { false };
};

} // namespace kobalune::platform
