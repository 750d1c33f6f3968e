#pragma once

// The program's own list of displays: read from the desktop's monitors, kept
// in the state, compared to notice layout changes, and the rule that keeps an
// overlay's box inside its display's work area.
//
// Overlays live in logical pixels relative to their display's work area;
// monitors and the pointer are in physical pixels of the virtual screen.

#include "model/character.h"
#include "state/core.h"
#include "platform/monitors.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kobalune::platform {
class Shell;
}

namespace kobalune {

using PhysPoint = platform::PhysPoint;

/// The drawn size of an overlay in logical pixels.
struct BoxSize {
    double width { 0 };
    double height { 0 };
};

/// The overlay's box: its longer side is `size`, the other follows the base
/// size's proportions.
BoxSize overlay_box(double size, const NaturalSize& base);

/// Turns one monitor reading into a display: the name ("Display " and the
/// id's digits, else the id), the scale (the horizontal dpi, at least 48,
/// over 96) and the work area in logical pixels.
DisplayInfo collect_monitor(const platform::Monitor& monitor);

/// Primary displays first, then by id byte by byte; stable.
void sort_displays(std::vector<DisplayInfo>& displays);

/// Whether two lists are the same, every field compared exactly.
bool same_displays(const std::vector<DisplayInfo>& a, const std::vector<DisplayInfo>& b);

/// Takes a new reading of the monitors into the state. An empty reading, or
/// one that gives the list already known, changes nothing and returns false.
/// Otherwise the list is replaced, overlays whose display is gone move to the
/// fallback display (the first primary one, else the first) keeping x and y,
/// every overlay is clamped, and it returns true. Nothing is saved here.
/// The caller holds the state lock and has read the monitors beforehand, so
/// that no lock waits on the display server.
bool refresh_displays(CoreState& state, const std::vector<platform::Monitor>& monitors);

/// The first display with exactly this id, or null.
const DisplayInfo* find_display(const std::vector<DisplayInfo>& displays, std::string_view id);

/// The first display whose monitor holds the point (right and bottom edges
/// excluded), or null.
const DisplayInfo* display_at(const std::vector<DisplayInfo>& displays, PhysPoint point);

/// Where the pointer is, in physical pixels; nothing when the system cannot tell.
std::optional<PhysPoint> cursor_pos(platform::Shell& shell);

/// Brings the overlay with this id inside its display's work area, rounding
/// its position to whole logical pixels (a position that is not a finite
/// number becomes 0). Nothing happens when the overlay or its display is
/// unknown. The caller holds the state lock.
void clamp_into_display(CoreState& state, std::string_view overlay_id);

} // namespace kobalune
