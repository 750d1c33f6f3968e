#include "stage/cursor.h"

#include "model/events.h"
#include "base/log.h"
#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <thread>
#include <tuple>

namespace kobalune {

namespace {

bool is_ui_rect(const HitRect& rect)
{
    return rect.id.starts_with("ui:");
}

bool contains(const HitRect& rect, double x, double y)
{
    return rect.x <= x && x <= rect.x + rect.width && rect.y <= y && y <= rect.y + rect.height;
}

double stage_scale(const StageRuntime& stage)
{
    return stage.scale > 0 ? stage.scale : 1.0;
}

/// Whether the rectangle holds the point (its right and bottom edges excluded).
bool holds(const PhysRect& r, int64_t x, int64_t y)
{
    return r.x <= x && x < int64_t(r.x) + r.w && r.y <= y && y < int64_t(r.y) + r.h;
}

/// Whether a clickable window whose input region is `set` answers a click
/// at `pointer` (relative to the window) otherwise than it would with
/// `wanted`. An empty region takes clicks everywhere; where the pointer is
/// not known, only the same region answers the same.
bool answers_otherwise(const std::vector<PhysRect>& set, const std::vector<PhysRect>& wanted, std::optional<platform::PhysPoint> pointer)
{
    if (set == wanted)
        return false;
    if (set.empty() || wanted.empty() || !pointer)
        return true;
    auto takes = [&](const std::vector<PhysRect>& region) {
        return std::any_of(region.begin(), region.end(), [&](const PhysRect& r) { return holds(r, pointer->x, pointer->y); });
    };
    return takes(set) != takes(wanted);
}

} // namespace

StageHit hit_test(const StageRuntime& stage, std::optional<platform::PhysPoint> pointer)
{
    StageHit hit;
    if (!pointer)
        return hit;
    const PhysRect& r = stage.rect;
    int64_t px = pointer->x;
    int64_t py = pointer->y;
    hit.inside = holds(r, px, py);
    double s = stage_scale(stage);
    hit.x = double(px - r.x) / s;
    hit.y = double(py - r.y) / s;
    if (!hit.inside)
        return hit;
    for (auto& rect : stage.hit_rects) {
        if (is_ui_rect(rect)) {
            if (stage.has_ui && contains(rect, hit.x, hit.y))
                hit.over_ui = true;
        } else if (!stage.click_through_ids.contains(rect.id) && contains(rect, hit.x, hit.y)) {
            hit.over_overlay = true;
        }
    }
    return hit;
}

bool wanted_click_through(const StageRuntime& stage, const StageHit& hit, bool edit, bool hidden, bool released)
{
    if (hit.over_ui)
        return hidden;
    if (hidden)
        return true;
    if (edit && hit.over_overlay)
        return false;
    if (edit || stage.has_ui)
        return stage.ignore_cursor_events || released;
    return true;
}

std::vector<PhysRect> clickable_region(const StageRuntime& stage, bool edit)
{
    double s = stage_scale(stage);
    std::vector<PhysRect> region;
    for (auto& rect : stage.hit_rects) {
        bool ui = is_ui_rect(rect);
        if (ui ? !stage.has_ui : (!edit || stage.click_through_ids.contains(rect.id)))
            continue;
        // The hit test counts the right and bottom edges in, so the region
        // reaches one pixel past them.
        double left = std::floor(rect.x * s);
        double top = std::floor(rect.y * s);
        double right = std::ceil((rect.x + rect.width) * s) + 1;
        double bottom = std::ceil((rect.y + rect.height) * s) + 1;
        left = std::max(left, 0.0);
        top = std::max(top, 0.0);
        right = std::min(right, double(stage.rect.w));
        bottom = std::min(bottom, double(stage.rect.h));
        if (!(right > left && bottom > top))
            continue;
        region.push_back({ saturating_i32(left), saturating_i32(top), saturating_i32(right - left), saturating_i32(bottom - top) });
    }
    return region;
}

CursorSent cursor_payload(const StageHit& hit)
{
    if (!hit.inside)
        return { CursorSent::Kind::Null, 0, 0 };
    return { CursorSent::Kind::Point, saturating_i64(round_half_away(hit.x)), saturating_i64(round_half_away(hit.y)) };
}

std::string cursor_payload_text(const CursorSent& payload)
{
    if (payload.kind != CursorSent::Kind::Point)
        return "null";
    return fmt::format("{{\"x\":{},\"y\":{}}}", payload.x, payload.y);
}

std::chrono::milliseconds wait_duration(CursorWait wait)
{
    switch (wait) {
    case CursorWait::Park1s:
        return std::chrono::milliseconds(1000);
    case CursorWait::Sleep33ms:
        return std::chrono::milliseconds(33);
    case CursorWait::Sleep50ms:
        return std::chrono::milliseconds(50);
    case CursorWait::Park300ms:
        return std::chrono::milliseconds(300);
    }
    return std::chrono::milliseconds(300);
}

CursorLoop::CursorLoop(App& app)
    : m_app(app)
{
    m_debug = is_debug_log_requested();
}

CursorWait CursorLoop::cycle(SteadyTime now)
{
    Core& core = m_app.state();
    bool edit = core.is_edit.load();
    bool hidden = core.hidden_or_auto.load();
    bool dragging = core.drag_active.load();
    auto pointer = m_app.shell.pointer_state();
    bool button_down = pointer && pointer->left_button_down;

    // The page ends its drags itself; one whose end never came must not keep
    // a whole work area from taking clicks.
    if (button_down || !pointer) {
        m_button_up_since.reset();
    } else if (!m_button_up_since) {
        m_button_up_since = now;
    }
    if (dragging && m_button_up_since && now - *m_button_up_since > StaleDragAfter) {
        core.drag_active.store(false);
        dragging = false;
        log("drag ended: the button has been up for a second");
    }
    bool released = !button_down && !dragging;
    std::optional<platform::PhysPoint> position;
    if (pointer)
        position = pointer->position;

    struct Switch {
        std::string label;
        platform::NativeWindow handle;
        bool click_through;
        std::vector<PhysRect> region;
    };
    std::vector<Switch> switches;
    std::vector<std::pair<std::string, std::string>> events;
    bool tracking = false;
    bool has_interface = false;
    size_t stage_count = 0;

    // The live input region is read before the lock: it asks the display
    // server, two round trips a stage. Only something outside the program
    // changes it behind our back, so once a second is enough; the cycles in
    // between, up to 30 a second, cost the display server nothing when
    // nothing changes.
    std::map<std::string, std::optional<bool>> live;
    if (!m_live_read_at || now - *m_live_read_at >= LiveRegionReadEvery) {
        m_live_read_at = now;
        auto handles = core.stage_registry.with_locked([](auto& registry) {
            std::vector<std::pair<std::string, platform::NativeWindow>> out;
            for (auto& [label, stage] : registry)
                out.emplace_back(label, stage.handle);
            return out;
        });
        for (auto& [label, handle] : handles) {
            if (handle != 0)
                live[label] = m_app.shell.is_click_through(handle);
        }
    }

    core.stage_registry.with_locked([&](std::map<std::string, StageRuntime>& registry) {
        stage_count = registry.size();
        for (auto& [label, stage] : registry) {
            StageHit hit = hit_test(stage, position);
            bool wanted = wanted_click_through(stage, hit, edit, hidden, released);
            std::vector<PhysRect> region;
            if (!wanted)
                region = clickable_region(stage, edit);
            if (stage.handle != 0) {
                auto it = live.find(label);
                bool live_differs = it != live.end() && it->second && *it->second != wanted;
                // While the window takes clicks its region follows the hit
                // rectangles only where that changes what a click at the
                // pointer does: the pages report walking characters' boxes
                // 10 times a second, and a pointer resting on one would
                // otherwise have the region set again on each report. The
                // pointer reaches a box the region no longer holds only by
                // moving, and the next cycle sees it there.
                std::optional<platform::PhysPoint> local;
                if (position)
                    local = platform::PhysPoint { saturating_i32(double(int64_t(position->x) - stage.rect.x)), saturating_i32(double(int64_t(position->y) - stage.rect.y)) };
                bool region_changed = !wanted && answers_otherwise(stage.input_rects, region, local);
                if (wanted != stage.ignore_cursor_events || live_differs || region_changed) {
                    switches.push_back({ label, stage.handle, wanted, region });
                    stage.ignore_cursor_events = wanted;
                    stage.input_rects = region;
                }
            }

            if (hidden || !stage.has_pet) {
                stage.last_cursor = CursorSent {};
            } else {
                CursorSent payload = cursor_payload(hit);
                bool changed = stage.last_cursor != payload;
                bool due = !stage.last_cursor_at || now - *stage.last_cursor_at >= std::chrono::milliseconds(50);
                if (changed && due) {
                    stage.last_cursor = payload;
                    stage.last_cursor_at = now;
                    events.emplace_back(label, cursor_payload_text(payload));
                }
                tracking = true;
            }
            has_interface = has_interface || stage.has_ui;
        }
    });

    for (auto& change : switches) {
        log_if_error(m_app.shell.set_click_through(change.handle, change.click_through, change.region), "cursor: click-through");
        if (m_debug)
            log("{}: ignore_cursor_events={}", change.label, change.click_through);
    }
    for (auto& [label, payload] : events)
        m_app.shell.emit_to(label, events::Cursor, payload);

    if (hidden || stage_count == 0)
        return CursorWait::Park1s;
    if (edit || has_interface)
        return CursorWait::Sleep33ms;
    if (tracking)
        return CursorWait::Sleep50ms;
    return CursorWait::Park300ms;
}

void cursor_loop(App& app)
{
    Core& core = app.state();
    CursorLoop loop(app);
    while (!core.quitting.load()) {
        CursorWait wait = loop.cycle(std::chrono::steady_clock::now());
        if (wait == CursorWait::Park1s || wait == CursorWait::Park300ms)
            core.cursor_parker.park(wait_duration(wait));
        else
            std::this_thread::sleep_for(wait_duration(wait));
    }
}

} // namespace kobalune
