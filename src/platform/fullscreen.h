#pragma once

// Whether a full-screen application (a game, a video player, a presentation)
// is in front, decided from a description of the active window so that the
// rule can be checked without a display. The backends fill the description
// from the window system.

#include <cstdint>
#include <optional>
#include <vector>

namespace kobalune::platform {

/// A rectangle in the window system's pixels, root-window coordinates.
struct ScreenRect {
    int64_t x { 0 };
    int64_t y { 0 };
    int64_t width { 0 };
    int64_t height { 0 };

    int64_t right() const { return x + width; }
    int64_t bottom() const { return y + height; }
    bool operator==(const ScreenRect&) const = default;
};

/// What the window manager says of a window, as far as the test needs it.
enum class WindowKind {
    Normal,
    Desktop, ///< the desktop's own window (icons, wallpaper)
    Dock, ///< panels and taskbars
};

struct ActiveWindow {
    /// The process that owns the window, when it says (_NET_WM_PID).
    std::optional<uint32_t> pid;
    WindowKind kind { WindowKind::Normal };
    /// The window manager shows it full-screen (_NET_WM_STATE_FULLSCREEN).
    bool fullscreen_state { false };
    /// The window with its frame, when its geometry could be read.
    std::optional<ScreenRect> frame;
};

/// The monitor a window belongs to: the one it overlaps most, or, when it
/// overlaps none, the one closest to it. None without monitors.
std::optional<ScreenRect> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

/// The rule: no active window, a desktop or dock window, or a window of this
/// program (`own_pid`) is never full-screen. Any other window is when the
/// window manager shows it full-screen, or when its frame covers the whole
/// rectangle of its monitor (not just the work area).
bool is_fullscreen_app(const std::optional<ActiveWindow>& active, uint32_t own_pid, const std::vector<ScreenRect>& monitors);

} // namespace kobalune::platform
