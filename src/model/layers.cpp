/*
 * Sorts overlays onto stage windows by display id and the always-on-top flag, with the list filter
 * calling the same predicate as a single check, so the two cannot disagree about an overlay.
 */
#include "model/layers.h"

namespace kobalune {

StageLayer overlay_layer(const OverlayInstance& overlay)
{
    return overlay.always_on_top ? StageLayer::Top : StageLayer::Normal;
}

bool overlay_on_stage(const OverlayInstance& overlay, std::string_view display_id, StageLayer layer)
{
    return overlay.display_id == display_id && overlay_layer(overlay) == layer;
}

std::vector<OverlayInstance> stage_overlays(const std::vector<OverlayInstance>& overlays, std::string_view display_id, StageLayer layer)
{
    std::vector<OverlayInstance> out;
    for (auto& overlay : overlays) {
        if (overlay_on_stage(overlay, display_id, layer))
            out.push_back(overlay);
    }
    return out;
}

} // namespace kobalune
