#pragma once

// FIXME: stand-in until the stage window manager's own header provides
// stage_label; remove this file then and include that header instead.

#include "core/core.h"

#include <string>

namespace kobalune {

/// The label "stage-{N}-{layer}" of the stage window of a display and layer,
/// N being the display's number (given on first use from 0, kept for the run).
std::string stage_label(CoreState& state, const std::string& display_id, const std::string& layer);

} // namespace kobalune
