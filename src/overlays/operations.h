#pragma once

// The operations on overlays that already exist: change, duplicate, give
// another character, remove one, remove all. Each edits the overlay list in
// one hold of the state lock, copies what it returns, and only after the
// release records its usage events and publishes the change with a saving
// broadcast.

#include "state/app.h"
#include "base/result.h"
#include "model/overlay.h"

#include <string_view>

namespace kobalune {

/// Applies a patch: numbers are kept in range (a non-finite number takes the
/// low end, x and y -100000), an unknown display id is dropped, pet mode
/// turns on only for a character with an enabled behaviour, and the overlay
/// is kept inside its display. Returns the overlay as stored, or "Overlay not
/// found".
Result<OverlayInstance> update_overlay(App& app, std::string_view id, const OverlayPatch& patch);

/// Places a copy 32 px right of and 24 px above the original (then kept
/// inside the display), appended at the end of the list. Returns the copy.
Result<OverlayInstance> duplicate_overlay(App& app, std::string_view id);

/// Gives an overlay another, already localized, source; its place and
/// switches stay, pet mode follows the new character and the server flag.
Result<OverlayInstance> replace_overlay_source(App& app, std::string_view id, OverlaySource source);

/// Takes one overlay off the screen.
Result<void> remove_overlay(App& app, std::string_view id);

/// Takes every overlay off the screen; publishes even when there was none.
void remove_all_overlays(App& app);

/// How long an overlay has been on screen, in whole milliseconds, by its
/// placement record; 0 without one.
uint64_t placement_age_ms(const std::optional<Placement>& placement, SteadyTime now);

} // namespace kobalune
