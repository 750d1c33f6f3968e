#include "platform/sprite_surface.h"

#include "base/log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

namespace kobalune::platform {

namespace {

bool intersects(const PhysRect& a, const PhysRect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/// The part of `box` that the rectangles it meets span (their bounding box
/// within it); empty when it meets none.
PhysRect span_of_clears(const PhysRect& box, const std::vector<PhysRect>& clears)
{
    int32_t left = std::numeric_limits<int32_t>::max();
    int32_t top = std::numeric_limits<int32_t>::max();
    int32_t right = std::numeric_limits<int32_t>::min();
    int32_t bottom = std::numeric_limits<int32_t>::min();
    for (auto& clear : clears) {
        if (!intersects(box, clear))
            continue;
        left = std::min(left, std::max(box.x, clear.x));
        top = std::min(top, std::max(box.y, clear.y));
        right = std::max(right, std::min(box.x + box.w, clear.x + clear.w));
        bottom = std::max(bottom, std::min(box.y + box.h, clear.y + clear.h));
    }
    if (left >= right || top >= bottom)
        return {};
    return { left, top, right - left, bottom - top };
}

/// What of `a` lies outside `b`: up to four rectangles (above, below, left, right).
std::vector<PhysRect> rect_minus(const PhysRect& a, const PhysRect& b)
{
    if (!intersects(a, b))
        return { a };
    std::vector<PhysRect> rest;
    int32_t top = std::max(a.y, b.y);
    int32_t bottom = std::min(a.y + a.h, b.y + b.h);
    if (a.y < top)
        rest.push_back({ a.x, a.y, a.w, top - a.y });
    if (bottom < a.y + a.h)
        rest.push_back({ a.x, bottom, a.w, a.y + a.h - bottom });
    if (a.x < b.x)
        rest.push_back({ a.x, top, b.x - a.x, bottom - top });
    if (b.x + b.w < a.x + a.w)
        rest.push_back({ b.x + b.w, top, a.x + a.w - (b.x + b.w), bottom - top });
    return rest;
}

/// Pixels the surface copied when the frame was added.
class CopiedPixels final : public SpriteFramePixels {
public:
    CopiedPixels(int width, int height, int stride, std::span<const uint8_t> pixels)
    {
        size_t row = static_cast<size_t>(width) * 4;
        m_pixels.reserve(row * height);
        for (int y = 0; y < height; ++y) {
            auto line = pixels.subspan(static_cast<size_t>(y) * stride, row);
            m_pixels.insert(m_pixels.end(), line.begin(), line.end());
        }
    }
    Result<void> read(std::span<uint8_t> out) const override
    {
        if (out.size() != m_pixels.size())
            return Error { "the frame is of another size" };
        std::memcpy(out.data(), m_pixels.data(), out.size());
        return {};
    }

private:
    std::vector<uint8_t> m_pixels;
};

} // namespace

SpriteFramePixels::~SpriteFramePixels() = default;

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
        if (rect.w > 0 && rect.h > 0 && std::find(tick.clears.begin(), tick.clears.end(), rect) == tick.clears.end())
            tick.clears.push_back(rect);
    };
    // A sprite whose box no other sprite meets is drawn by replacing the
    // pixels there: nothing needs clearing under it, nor blending.
    auto alone = [&](const PlacedSprite& placed) {
        return std::none_of(now.begin(), now.end(), [&](auto& other) { return other.sprite.key != placed.sprite.key && intersects(other.rect, placed.rect); });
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
    // about the same pixels, half the requests; one alone clears only what
    // its old place leaves uncovered.
    std::set<uint64_t> changed;
    for (auto& old : before) {
        const PlacedSprite* current = find(now, old.sprite.key);
        if (!current) {
            add_clear(old.rect);
            continue;
        }
        if (*current == old && !reordered)
            continue;
        changed.insert(current->sprite.key);
        const PhysRect& a = old.rect;
        const PhysRect& b = current->rect;
        if (alone(*current)) {
            for (auto& rest : rect_minus(a, b))
                add_clear(rest);
            continue;
        }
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
        if (find(before, placed.sprite.key))
            continue;
        changed.insert(placed.sprite.key);
        if (!alone(placed))
            add_clear(placed.rect);
    }
    for (auto& placed : now) {
        PhysRect box = changed.contains(placed.sprite.key) ? placed.rect : span_of_clears(placed.rect, tick.clears);
        if (box.w > 0 && box.h > 0) {
            tick.draws.push_back(placed);
            tick.parts.push_back({ box, alone(placed) });
        }
    }
    return tick;
}

Result<SpriteFrameId> SpriteSurface::add_frame(int width, int height, std::shared_ptr<const SpriteFramePixels> pixels, SpriteFrameGroup group)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return Error { "a frame must be 1 to 8192 pixels each way" };
    if (!pixels)
        return Error { "a frame needs its pixels" };
    if (group == 0)
        group = add_group();
    SpriteFrameId id = m_next_frame++;
    m_frames[id] = { { width, height }, std::move(pixels), group, {} };
    m_sizes[id] = { width, height };
    ++m_group_sizes[group];
    return id;
}

Result<SpriteFrameId> SpriteSurface::add_frame(int width, int height, int stride, std::span<const uint8_t> pixels)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return Error { "a frame must be 1 to 8192 pixels each way" };
    if (stride < width * 4 || stride % 4 != 0)
        return Error { "a frame's rows must hold four bytes a pixel" };
    if (pixels.size() < static_cast<size_t>(stride) * (height - 1) + static_cast<size_t>(width) * 4)
        return Error { "the frame's pixels are shorter than its size" };
    return add_frame(width, height, std::make_shared<CopiedPixels>(width, height, stride, pixels));
}

size_t SpriteSurface::upload_bytes(int width, int height) const
{
    return static_cast<size_t>(width) * height * 4;
}

void SpriteSurface::evict(Upload upload)
{
    auto it = m_uploaded.find(upload);
    if (it == m_uploaded.end())
        return;
    auto& size = m_frames.at(upload.frame).size;
    m_uploaded_bytes -= upload_bytes(size.width, size.height);
    m_uploaded.erase(it);
    evict_impl(upload);
}

void SpriteSurface::remove_frame(SpriteFrameId frame)
{
    if (!m_frames.contains(frame))
        return;
    // The display's copies go now; the next tick clears where it was drawn.
    evict({ frame, false });
    evict({ frame, true });
    SpriteFrameGroup group = m_frames.at(frame).group;
    if (auto it = m_group_sizes.find(group); it != m_group_sizes.end() && --it->second == 0) {
        m_group_sizes.erase(it);
        m_groups.erase(group * 2);
        m_groups.erase(group * 2 + 1);
    }
    m_frames.erase(frame);
    m_sizes.erase(frame);
    m_failed.erase(frame);
}

void SpriteSurface::saw(Upload upload)
{
    FrameEntry& entry = m_frames.at(upload.frame);
    Seen& seen = entry.seen[upload.mirrored ? 1 : 0];
    if (seen.last == m_tick)
        return;
    GroupSeen& group = m_groups[entry.group * 2 + (upload.mirrored ? 1 : 0)];
    // A frame held over several ticks in a row (a walking character's,
    // drawn at each step) is one showing; the next one tells how long its
    // loop takes to come round.
    if (seen.last == 0 || seen.last + 1 != m_tick) {
        if (seen.shown_at != 0) {
            seen.period = m_tick - seen.shown_at;
            group.period = seen.period;
        }
        seen.shown_at = m_tick;
    }
    seen.last = m_tick;
    group.last = m_tick;
}

std::set<uint64_t> SpriteSurface::upload_for(const SpriteTick& tick)
{
    const auto& sprites = draws_all_sprites() ? tick.all : tick.draws;
    auto upload_of = [&](const SpriteDraw& sprite) { return Upload { sprite.frame, sprite.mirrored }; };
    for (auto& placed : sprites)
        saw(upload_of(placed.sprite));
    std::set<uint64_t> failed;
    for (auto& placed : sprites) {
        Upload upload = upload_of(placed.sprite);
        if (m_uploaded.contains(upload))
            continue;
        const FrameEntry& entry = m_frames.at(upload.frame);
        size_t bytes = upload_bytes(entry.size.width, entry.size.height);
        make_room(bytes);
        auto uploaded = upload_impl(upload, entry.size.width, entry.size.height, *entry.pixels);
        if (uploaded.is_error()) {
            if (m_failed.insert(upload.frame).second)
                log("sprites: a frame could not be uploaded: {}", uploaded.error().message);
            failed.insert(placed.sprite.key);
            continue;
        }
        m_failed.erase(upload.frame);
        m_uploaded.insert(upload);
        m_uploaded_bytes += bytes;
        ++m_counts.uploads;
    }
    // A tick that drew more than the budget holds lets go of the rest now.
    make_room(0);
    return failed;
}

std::optional<SpriteSurface::Upload> SpriteSurface::eviction_choice() const
{
    // The frame drawn longest ago.
    std::optional<Upload> choice;
    uint64_t oldest = 0;
    for (const Upload& upload : m_uploaded) {
        const Seen& seen = m_frames.at(upload.frame).seen[upload.mirrored ? 1 : 0];
        if (seen.last != m_tick && (!choice || seen.last < oldest)) {
            choice = upload;
            oldest = seen.last;
        }
    }
    return choice;
}

void SpriteSurface::make_room(size_t bytes)
{
    // Never the frames this tick draws.
    while (m_held_bytes + m_uploaded_bytes + bytes > m_budget) {
        auto choice = eviction_choice();
        if (!choice)
            break;
        evict(*choice);
        ++m_counts.evictions;
    }
}

bool SpriteSurface::draw(const std::vector<SpriteDraw>& sprites)
{
    auto now = place_sprites(sprites, m_sizes);
    SpriteTick tick = plan_sprite_tick(m_drawn, now);
    ++m_tick;
    // A sprite whose frame cannot go up is left out, as if it were not
    // there; the next tick tries again.
    while (!tick.empty()) {
        auto failed = upload_for(tick);
        if (failed.empty())
            break;
        std::erase_if(now, [&](auto& placed) { return failed.contains(placed.sprite.key); });
        tick = plan_sprite_tick(m_drawn, now);
    }
    m_drawn = std::move(now);
    if (tick.empty())
        return false;
    ++m_counts.ticks;
    m_counts.drawn += (draws_all_sprites() ? tick.all : tick.draws).size();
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
