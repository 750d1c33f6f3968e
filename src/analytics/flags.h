#pragma once

// The product server's feature flags: named booleans, kept in the state and
// in flags.json, refreshed from the server at start and hourly.

#include "state/app.h"
#include "base/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

/// The feature-flag map as JSON, flags in name order.
OrderedJson flags_json(Core& core);

/// The boolean members of a flag reply's "flags" object, or nothing when the
/// body is not JSON, has no "flags" member or that member is not an object.
std::optional<std::map<std::string, bool>> read_flags_reply(std::string_view body);

/// Asks the server for its flags and merges every boolean it sends into the
/// map (entries are added or replaced, never removed), then saves "flags".
/// Logs "flags refreshed" on success and the unreachable line when no reply
/// came; a reply with an error status or an unusable body changes nothing,
/// silently. Blocks for up to 8 s.
void fetch_flags(Core& core);

} // namespace kobalune
