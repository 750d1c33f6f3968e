#pragma once

// Putting a new character on the desktop: choosing its display, its size and
// a free spot near the wanted corner, then publishing it.

#include "state/app.h"
#include "state/core.h"
#include "state/displays.h"
#include "model/overlay.h"

#include <optional>
#include <vector>

namespace kobalune {

/// The longer side a new overlay gets when the input gives none.
inline constexpr double DefaultOverlaySize = 180;

/// The wanted size brought into 24..2000 and rounded half away from zero; no
/// size gives 180, a NaN or infinite one 24.
double new_overlay_size(std::optional<double> wanted);

/// Whether a new character starts in pet mode: only when its behaviours are
/// enabled, and then as the input asks, else as the "pet_behaviors_enabled"
/// flag says, else yes.
bool new_overlay_pet_mode(const OverlaySource& source, std::optional<bool> wanted, const std::map<std::string, bool>& flags);

/// The display a new overlay goes on: the asked one when known, else the one
/// under the pointer, else the first primary one, else the first; null when
/// the list is empty.
const DisplayInfo* choose_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& display_id, std::optional<PhysPoint> pointer);

/// Where a new overlay with this box goes on the display. A point is used as
/// given. Otherwise the search starts at the position's corner (the
/// bottom-right one for no name or an unknown one) and walks along the row,
/// then one row up at a time, until no overlay of that display stands within
/// half a box of the spot; after 60 moves it takes the spot it reached, and
/// when it runs out of rows it takes the starting spot.
Point find_spot(const std::vector<OverlayInstance>& overlays, const DisplayInfo& display, BoxSize box, const std::optional<PositionInput>& position);

/// Adds the overlay of an already localized source and publishes it; the
/// new overlay as stored, or "No display found". Runs on the blocking pool
/// (or the start-up pass) with no lock held.
Result<OverlayInstance> add_overlay(App& app, AddOverlayInput input);

} // namespace kobalune
