/*
 * Keeps uploaded frames in memory and records draws. Both facings of a frame share one pixel
 * buffer, while the held set tracks each facing.
 */
#include "platform/headless/headless_sprite_surface.h"

#include <utility>

namespace kobalune::platform {

Result<void> HeadlessSpriteSurface::upload_impl(Upload upload, int width, int height, const SpriteFramePixels& pixels)
{
    if (std::exchange(m_fail_upload, false))
        return Error { "the frame could not be uploaded" };
    Frame frame { width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4) };
    // Reads into a local frame first, so a failed read leaves the stored frames, held set and
    // count unchanged.
    TRY_VOID(pixels.read(frame.pixels));
    m_frames[upload.frame] = std::move(frame);
    m_held.insert(upload);
    ++m_uploads;
    return {};
}

void HeadlessSpriteSurface::evict_impl(Upload upload)
{
    m_held.erase(upload);
    // Evicting the mirrored facing keeps the pixels while the plain one is held.
    if (!m_held.contains({ upload.frame, !upload.mirrored }))
        m_frames.erase(upload.frame);
}

void HeadlessSpriteSurface::draw_impl(const SpriteTick& tick)
{
    for (auto& placed : draws_all_sprites() ? tick.all : tick.draws) {
        if (!m_held.contains({ placed.sprite.frame, placed.sprite.mirrored }))
            ++m_drawn_not_held;
    }
    m_ticks.push_back(tick);
}

} // namespace kobalune::platform
