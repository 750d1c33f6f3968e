#pragma once

// The stage windows: one transparent, click-through window over the work
// area of each display, per layer that holds overlays there ("normal", and
// "top" for overlays that stay above other windows). sync_stage_windows
// brings the windows in line with the overlays and displays after every
// change, and keeps the runtime records that the worker threads read.

#include "state/app.h"
#include "state/core.h"

#include <string>
#include <string_view>

namespace kobalune {

inline constexpr std::string_view StagePage = "/stage.html";
inline constexpr std::string_view StageTitle = "Kobalune Stage";
inline constexpr std::string_view StageLabelPrefix = "stage-";

/// "stage-{n}-{layer}", with the display's number, handing out the next
/// number to a display seen for the first time. The caller holds the state lock.
std::string stage_label(CoreState& state, const std::string& display_id, StageLayer layer);

/// A stage label taken apart: "stage-", an unsigned 32-bit number (an
/// optional "+" before it), "-", then the layer as it stands (maybe empty).
struct ParsedStageLabel {
    uint32_t display_number { 0 };
    std::string layer;
};
std::optional<ParsedStageLabel> parse_stage_label(std::string_view label);

/// Whether an overlay is a pet whose character walks or falls: it then needs
/// the edges of the other windows to stand on.
bool needs_platforms(const OverlayInstance& overlay);

/// "PhysRect { x: 0, y: 0, w: 1920, h: 1040 }", as the log lines write it.
std::string format_phys_rect(const PhysRect& rect);

/// Brings the stage windows in line with the overlays, the displays and the
/// hidden switches. Never throws; every failure is logged. Called by
/// broadcast with no lock held.
void sync_stage_windows(App& app);

/// A stage window's page died and is being loaded again: what it reported
/// (the boxes it takes clicks in, its interface) is dropped, so the window
/// lets every click through until the new page reports its own, and what it
/// was sent (the walkable edges, the pointer) goes out again once the new
/// page has asked for its stage.
void on_stage_page_ended(App& app, const std::string& label);

/// A place one of a stage's characters reached, told by its page
/// (stage_overlay_moved) or by the backend running the stage's characters:
/// the overlay's record takes it, rounded and kept on its display, and is
/// saved. False, and nothing changes, when the overlay is not on that stage
/// (a late report from a stage it has left would put it back there) or the
/// place is not a finite number.
bool record_stage_position(App& app, const std::string& label, const std::string& overlay_id, double x, double y);

/// Whether some overlay on a known display has no stage window yet (its
/// creation failed), so that a later synchronisation must try again.
bool has_missing_stage(const CoreState& state);

} // namespace kobalune
