#pragma once

// The overlay menu that a right click on a character opens in edit mode:
// size, opacity and speed presets, the overlay's switches, and duplicate,
// change and remove. Its item ids ("ov|{id}|{action}") come back through the
// menu handler (menus/dispatch.h).

#include "state/app.h"
#include "base/result.h"
#include "model/overlay.h"
#include "platform/menu_model.h"

#include <string>
#include <string_view>

namespace kobalune {

/// The menu for a copy of an overlay: English labels when `english`, the
/// pet-mode entry only when `pet_mode_allowed`.
platform::Menu overlay_menu_model(const OverlayInstance& overlay, bool english, bool pet_mode_allowed);

/// The command's work: builds the menu of the overlay, remembers the focused
/// window, ends a drag under way and pops the menu up on the calling window
/// at the pointer. Fails with "Overlay not found" or the shell's error.
Result<void> stage_context_menu(App& app, const std::string& window_label, const std::string& overlay_id);

/// Ends a drag that a stage page has under way (the menu takes the pointer).
void end_stage_drag(App& app);

} // namespace kobalune
