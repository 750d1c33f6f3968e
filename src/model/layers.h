#pragma once

// Which stage window draws an overlay: the one of its display and its layer.

#include "model/names.h"
#include "model/overlay.h"

#include <string_view>
#include <vector>

namespace kobalune {

/// The layer an overlay is drawn in: "top" when it stays above other windows.
StageLayer overlay_layer(const OverlayInstance& overlay);

/// Whether an overlay belongs to the stage of this display and layer.
bool overlay_on_stage(const OverlayInstance& overlay, std::string_view display_id, StageLayer layer);

/// Copies of the overlays of one stage, in list order.
std::vector<OverlayInstance> stage_overlays(const std::vector<OverlayInstance>& overlays, std::string_view display_id, StageLayer layer);

} // namespace kobalune
