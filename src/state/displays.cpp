/*
 * Turns monitor readings in physical pixels into a sorted list in logical pixels, and keeps
 * overlays attached to a listed display and inside its work area. refresh_displays drives this: it
 * converts, sorts and compares the reading, and only a different list replaces the old one.
 * Overlays are then reattached before they are clamped, because clamp_into_display does nothing
 * for a display id it cannot find. No function here takes a lock.
 */
#include "state/displays.h"

#include "base/numbers.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace kobalune {

// For size 200, a 400 by 300 base gives 200 by 150, and a 300 by 400 base gives 150 by 200.
BoxSize overlay_box(double size, const NaturalSize& base)
{
    // The ratio first: size × height ÷ width would overflow to infinity for
    // huge base sizes where the ratio itself is harmless.
    if (base.width >= base.height)
        return { size, size * (base.height / base.width) };
    return { size * (base.width / base.height), size };
}

namespace {

// Digits are gathered from the whole id, so "DP-1" becomes "Display 1" and "DP-1-2" becomes
// "Display 12". Different ids can share a name, which is why lookups go by id.
std::string display_name(const std::string& id)
{
    std::string digits;
    for (char c : id) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    if (digits.empty())
        return id;
    return "Display " + digits;
}

double scale_for(double dpi_x)
{
    // A reading that is not a number counts as the plain 96 dpi.
    if (!std::isfinite(dpi_x))
        dpi_x = 96;
    // 144 dpi gives 1.5. Zero or negative readings give 0.5, so collect_monitor never divides by
    // zero.
    return std::max(dpi_x, 48.0) / 96;
}

// The physical rectangles count too: at scale 2, a work area going from 1920 to 1921 pixels wide
// keeps its logical width of 960 but is still a change.
bool same_display(const DisplayInfo& a, const DisplayInfo& b)
{
    return a.id == b.id && a.name == b.name && a.primary == b.primary
        && a.work_area.x == b.work_area.x && a.work_area.y == b.work_area.y
        && a.work_area.width == b.work_area.width && a.work_area.height == b.work_area.height
        && a.scale_factor == b.scale_factor && a.monitor_rect == b.monitor_rect && a.work_rect == b.work_rect;
}

OverlayInstance* find_overlay_in(CoreState& state, std::string_view id)
{
    auto it = std::find_if(state.overlays.begin(), state.overlays.end(), [&](const OverlayInstance& overlay) { return overlay.id == id; });
    return it == state.overlays.end() ? nullptr : &*it;
}

double clamp_coordinate(double value, double max)
{
    // Tested first because a NaN would pass through min and max unchanged, and an infinite value
    // would land on the far edge.
    if (!std::isfinite(value))
        return 0;
    return round_half_away(std::min(std::max(value, 0.0), max));
}

} // namespace

DisplayInfo collect_monitor(const platform::Monitor& monitor)
{
    DisplayInfo display;
    display.id = monitor.id;
    display.name = display_name(monitor.id);
    display.primary = monitor.primary;
    display.scale_factor = scale_for(monitor.dpi_x);
    display.monitor_rect = monitor.monitor_rect;
    display.work_rect = monitor.work_rect;
    // The position rounds to the nearest logical pixel; the size never grows
    // past what the physical area holds.
    double scale = display.scale_factor;
    // At scale 1.5, 2560 physical pixels give a position of 1707 but a width of 1706.
    display.work_area.x = round_half_away(monitor.work_rect.x / scale);
    display.work_area.y = round_half_away(monitor.work_rect.y / scale);
    display.work_area.width = std::floor(monitor.work_rect.w / scale);
    display.work_area.height = std::floor(monitor.work_rect.h / scale);
    return display;
}

void sort_displays(std::vector<DisplayInfo>& displays)
{
    // std::string compares its bytes as unsigned chars, a prefix first.
    std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        if (a.primary != b.primary)
            return a.primary;
        // Byte order is not numeric order: "DP-10" comes before "DP-2".
        return a.id < b.id;
    });
}

bool same_displays(const std::vector<DisplayInfo>& a, const std::vector<DisplayInfo>& b)
{
    // Passing both ends makes lists of different length unequal. Entries are compared by position,
    // so both lists must be sorted alike.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_display);
}

bool refresh_displays(CoreState& state, const std::vector<platform::Monitor>& monitors)
{
    // A reading that finds nothing (the server gone for a moment) keeps the
    // last known layout rather than stranding every overlay.
    if (monitors.empty())
        return false;
    std::vector<DisplayInfo> displays;
    displays.reserve(monitors.size());
    for (auto& monitor : monitors)
        displays.push_back(collect_monitor(monitor));
    // Sorted before the comparison, so the same monitors reported in another order do not count as
    // a new layout.
    sort_displays(displays);
    if (same_displays(displays, state.displays))
        return false;
    // Pointers that find_display or display_at returned from the old list are invalid from here
    // on.
    state.displays = std::move(displays);

    auto fallback = std::find_if(state.displays.begin(), state.displays.end(), [](const DisplayInfo& display) { return display.primary; });
    // A reading may mark no monitor as primary; the list is not empty here, so a first entry
    // exists.
    if (fallback == state.displays.end())
        fallback = state.displays.begin();
    for (auto& overlay : state.overlays) {
        if (!find_display(state.displays, overlay.display_id))
            overlay.display_id = fallback->id;
    }
    std::vector<std::string> ids;
    ids.reserve(state.overlays.size());
    for (auto& overlay : state.overlays)
        ids.push_back(overlay.id);
    // Overlays that stayed on their display are clamped as well, since its work area or scale may
    // have changed.
    for (auto& id : ids)
        clamp_into_display(state, id);
    return true;
}

const DisplayInfo* find_display(const std::vector<DisplayInfo>& displays, std::string_view id)
{
    auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& display) { return display.id == id; });
    return it == displays.end() ? nullptr : &*it;
}

const DisplayInfo* display_at(const std::vector<DisplayInfo>& displays, PhysPoint point)
{
    // With the right edge excluded, two 1920-wide monitors side by side do not both claim x =
    // 1920; it belongs to the second.
    for (auto& display : displays) {
        const PhysRect& rect = display.monitor_rect;
        // 64-bit sums: a monitor at the far edge of the coordinate space must not wrap.
        if (rect.x <= point.x && point.x < int64_t(rect.x) + rect.w && rect.y <= point.y && point.y < int64_t(rect.y) + rect.h)
            return &display;
    }
    return nullptr;
}

std::optional<PhysPoint> cursor_pos(platform::Shell& shell)
{
    return shell.pointer_position();
}

void clamp_into_display(CoreState& state, std::string_view overlay_id)
{
    OverlayInstance* overlay = find_overlay_in(state, overlay_id);
    if (!overlay)
        return;
    const DisplayInfo* display = find_display(state.displays, overlay->display_id);
    if (!display)
        return;
    BoxSize box = overlay_box(overlay->size, base_size(overlay->source));
    // Positions are relative to the work area, so the range starts at 0 whatever the area's own x
    // and y. A 200-wide box in a 1920-wide area may go up to 1720, so x = 1900 becomes 1720. A box
    // larger than the area would give a negative limit; 0 pins it to the left or top edge, and its
    // size stays as it is.
    double max_x = std::max(display->work_area.width - box.width, 0.0);
    double max_y = std::max(display->work_area.height - box.height, 0.0);
    overlay->x = clamp_coordinate(overlay->x, max_x);
    overlay->y = clamp_coordinate(overlay->y, max_y);
}

} // namespace kobalune
