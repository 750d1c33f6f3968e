#include "platform/sprite_surface.h"

#include <algorithm>
#include <set>

namespace kobalune::platform {

namespace {

bool intersects(const PhysRect& a, const PhysRect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

} // namespace

std::string_view to_string(SpriteSurfaceMode mode)
{
    switch (mode) {
    case SpriteSurfaceMode::Composited:
        return "composited";
    case SpriteSurfaceMode::Shaped:
        return "shaped";
    }
    return "composited";
}

SpriteSurface::~SpriteSurface() = default;

std::vector<PlacedSprite> place_sprites(const std::vector<SpriteDraw>& sprites, const std::map<SpriteFrameId, SpriteFrameSize>& frames)
{
    std::vector<PlacedSprite> placed;
    std::set<uint64_t> keys;
    for (auto sprite : sprites) {
        auto frame = frames.find(sprite.frame);
        if (frame == frames.end() || !keys.insert(sprite.key).second)
            continue;
        // NaN fails every comparison and counts as nothing to draw.
        if (!(sprite.opacity > 0))
            continue;
        sprite.opacity = std::min(sprite.opacity, 1.0);
        placed.push_back({ sprite, { sprite.x, sprite.y, frame->second.width, frame->second.height } });
    }
    return placed;
}

SpriteTick plan_sprite_tick(const std::vector<PlacedSprite>& before, const std::vector<PlacedSprite>& now)
{
    SpriteTick tick;
    tick.all = now;
    auto find = [](const std::vector<PlacedSprite>& list, uint64_t key) -> const PlacedSprite* {
        auto it = std::find_if(list.begin(), list.end(), [key](auto& placed) { return placed.sprite.key == key; });
        return it == list.end() ? nullptr : &*it;
    };
    auto add_clear = [&](const PhysRect& rect) {
        if (std::find(tick.clears.begin(), tick.clears.end(), rect) == tick.clears.end())
            tick.clears.push_back(rect);
    };
    // A sprite that changed its place in the order is drawn again, and so
    // is everything it may now cover or uncover.
    std::vector<uint64_t> order_before;
    std::vector<uint64_t> order_now;
    for (auto& placed : before) {
        if (find(now, placed.sprite.key))
            order_before.push_back(placed.sprite.key);
    }
    for (auto& placed : now) {
        if (find(before, placed.sprite.key))
            order_now.push_back(placed.sprite.key);
    }
    bool reordered = order_before != order_now;
    // A sprite that went or changed leaves its old place; one that came or
    // changed takes its new place, which may hold other sprites' pixels. A
    // sprite that moved a little clears the box around both places at once:
    // about the same pixels, half the requests.
    for (auto& old : before) {
        const PlacedSprite* current = find(now, old.sprite.key);
        if (!current) {
            add_clear(old.rect);
            continue;
        }
        if (*current == old && !reordered)
            continue;
        const PhysRect& a = old.rect;
        const PhysRect& b = current->rect;
        if (!intersects(a, b)) {
            add_clear(a);
            add_clear(b);
            continue;
        }
        int32_t left = std::min(a.x, b.x);
        int32_t top = std::min(a.y, b.y);
        add_clear({ left, top, std::max(a.x + a.w, b.x + b.w) - left, std::max(a.y + a.h, b.y + b.h) - top });
    }
    for (auto& placed : now) {
        if (!find(before, placed.sprite.key))
            add_clear(placed.rect);
    }
    if (tick.clears.empty())
        return tick;
    for (auto& placed : now) {
        if (std::any_of(tick.clears.begin(), tick.clears.end(), [&](auto& rect) { return intersects(rect, placed.rect); }))
            tick.draws.push_back(placed);
    }
    return tick;
}

Result<SpriteFrameId> SpriteSurface::add_frame(int width, int height, int stride, std::span<const uint8_t> pixels)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return Error { "a frame must be 1 to 8192 pixels each way" };
    if (stride < width * 4 || stride % 4 != 0)
        return Error { "a frame's rows must hold four bytes a pixel" };
    if (pixels.size() < static_cast<size_t>(stride) * (height - 1) + static_cast<size_t>(width) * 4)
        return Error { "the frame's pixels are shorter than its size" };
    SpriteFrameId id = m_next_frame++;
    TRY_VOID(add_frame_impl(id, width, height, stride, pixels));
    m_frames[id] = { width, height };
    return id;
}

void SpriteSurface::remove_frame(SpriteFrameId frame)
{
    if (m_frames.erase(frame) == 0)
        return;
    // The backend's resources go now; the next tick clears where it was drawn.
    remove_frame_impl(frame);
}

bool SpriteSurface::draw(const std::vector<SpriteDraw>& sprites)
{
    auto now = place_sprites(sprites, m_frames);
    SpriteTick tick = plan_sprite_tick(m_drawn, now);
    m_drawn = std::move(now);
    if (tick.clears.empty())
        return false;
    draw_impl(tick);
    return true;
}

Result<void> SpriteSurface::set_input_region(const std::vector<PhysRect>& rects)
{
    std::vector<PhysRect> kept;
    for (auto& rect : rects) {
        if (rect.w > 0 && rect.h > 0)
            kept.push_back(rect);
    }
    return set_input_region_impl(kept);
}

} // namespace kobalune::platform
