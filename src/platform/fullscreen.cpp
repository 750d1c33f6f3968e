#include "platform/fullscreen.h"

#include <algorithm>
#include <limits>

namespace kobalune::platform {

namespace {

int64_t overlap_area(const ScreenRect& a, const ScreenRect& b)
{
    int64_t width = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    int64_t height = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    if (width <= 0 || height <= 0)
        return 0;
    return width * height;
}

/// The squared distance between two rectangles that do not overlap (0 when they touch).
int64_t gap_squared(const ScreenRect& a, const ScreenRect& b)
{
    int64_t dx = std::max<int64_t>({ 0, b.x - a.right(), a.x - b.right() });
    int64_t dy = std::max<int64_t>({ 0, b.y - a.bottom(), a.y - b.bottom() });
    return dx * dx + dy * dy;
}

} // namespace

std::optional<ScreenRect> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors)
{
    std::optional<ScreenRect> best;
    int64_t best_area = 0;
    for (auto& monitor : monitors) {
        int64_t area = overlap_area(window, monitor);
        if (area > best_area) {
            best_area = area;
            best = monitor;
        }
    }
    if (best)
        return best;
    int64_t best_gap = std::numeric_limits<int64_t>::max();
    for (auto& monitor : monitors) {
        int64_t gap = gap_squared(window, monitor);
        if (gap < best_gap) {
            best_gap = gap;
            best = monitor;
        }
    }
    return best;
}

bool is_fullscreen_app(const std::optional<ActiveWindow>& active, uint32_t own_pid, const std::vector<ScreenRect>& monitors)
{
    if (!active)
        return false;
    // Our own windows (the library window, a stage) never hide the overlays,
    // whatever their size; neither do the desktop and the panels, which
    // cover a monitor by design.
    if (active->pid && *active->pid == own_pid)
        return false;
    if (active->kind != WindowKind::Normal)
        return false;
    if (active->fullscreen_state)
        return true;
    if (!active->frame)
        return false;
    auto monitor = nearest_monitor(*active->frame, monitors);
    if (!monitor)
        return false;
    const ScreenRect& frame = *active->frame;
    return frame.x <= monitor->x && frame.y <= monitor->y && frame.right() >= monitor->right() && frame.bottom() >= monitor->bottom();
}

} // namespace kobalune::platform
