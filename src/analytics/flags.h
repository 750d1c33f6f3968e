#pragma once

#include "app/app.h"
#include "core/json.h"

namespace kobalune {

/// The feature-flag map as JSON, flags in name order.
OrderedJson flags_json(Core& core);

} // namespace kobalune
