#pragma once

#include "state/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

/// The work that follows setup on the blocking pool: the developer hooks, the
/// first publication of the overlays, and opening the library window when the
/// user should see it at start.
void startup_pass_task(App& app, bool had_deep_link, bool autostarted);

/// Refreshes the definitions of the built-in characters on screen from the
/// catalog (bare file names become "seed/" references first). Returns how many
/// changed; an equal definition (integers and decimals told apart) is no change.
size_t refresh_builtin_definitions(Core& core);

/// Whether a definition's file reference is a bare seed file name.
bool is_bare_seed_name(const std::string& src);

/// A count of seconds as the debug variables take it: ASCII digits with at most
/// one leading "+", within the unsigned 64-bit range.
std::optional<uint64_t> parse_debug_seconds(std::string_view text);

} // namespace kobalune
