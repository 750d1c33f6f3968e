#include "platform/headless/headless_sprite_surface.h"

#include <utility>

namespace kobalune::platform {

Result<void> HeadlessSpriteSurface::add_frame_impl(SpriteFrameId id, int width, int height, int stride, std::span<const uint8_t> pixels)
{
    if (std::exchange(m_fail_upload, false))
        return Error { "the frame could not be uploaded" };
    Frame frame { width, height, {} };
    frame.pixels.reserve(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        auto line = pixels.subspan(static_cast<size_t>(row) * stride, static_cast<size_t>(width) * 4);
        frame.pixels.insert(frame.pixels.end(), line.begin(), line.end());
    }
    m_frames[id] = std::move(frame);
    ++m_uploads;
    return {};
}

} // namespace kobalune::platform
