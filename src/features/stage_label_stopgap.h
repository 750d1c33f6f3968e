#pragma once

// STOPGAP until the stage windows' own header lands: the label of the stage
// window that shows a display's overlays of one layer. Delete this file (and
// its .cpp) once ops/stage_windows.h provides the same function; the
// signature is the same.

#include "core/core.h"

#include <string>

namespace kobalune {

/// "stage-{N}-{layer}": N numbers the displays in the order they were first
/// asked for, kept for the run. Call with the state lock held.
std::string stage_label(CoreState& state, const std::string& display_id, const std::string& layer);

} // namespace kobalune
