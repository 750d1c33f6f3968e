#pragma once

#include "state/app.h"

#include <string>

namespace kobalune {

/// Moves an overlay that was dropped outside its stage window to the display
/// under the pointer, centred on the pointer, then publishes the change.
/// Without a pointer reading or a display under it nothing changes;
/// "Overlay not found" for an unknown id.
Result<void> stage_transfer(App& app, const std::string& overlay_id);

} // namespace kobalune
