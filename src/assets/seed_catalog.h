#pragma once

// The built-in catalog of characters and pictures ("/seed/catalog.json" with
// its artwork beside it), so that a user without a network connection or an
// account still has something to put on screen.

#include "base/json.h"
#include "model/overlay.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kobalune {

/// The parsed catalog, or nothing when no candidate can be read and parsed.
/// Tried in order: the compiled-in "/seed/catalog.json", then catalog.json in
/// the folder named by KOBALUNE_SEED_DIR (when set and not empty), then, in
/// developer builds only, the seed folder of the source tree. The first
/// candidate that parses wins, whatever it holds. Silent: nothing is logged.
std::optional<Json> find_seed_catalog();

/// The seed folder of the source tree in a developer build (CMake option
/// KOBALUNE_DEVELOPER_BUILD); nothing in a build for end users, which must not
/// read paths of the machine it was built on.
std::optional<std::filesystem::path> developer_seed_folder();

/// find_seed_catalog with its three candidates given (for tests).
std::optional<Json> find_seed_catalog_in(const std::function<std::optional<std::string>()>& compiled_in,
    const std::optional<std::filesystem::path>& env_folder,
    const std::optional<std::filesystem::path>& developer_folder);

/// The source of a built-in character: assetId "seed:" + slug, origin
/// "builtin", thumbnail "seed/" + file, and the entry's own `character`
/// whenever the key exists (even null), else the one-state definition of its
/// file. Never fails: missing texts are empty, missing sides 200. Touches no
/// file, so it may run under the state lock.
OverlaySource catalog_entry_source(const Json& entry);

} // namespace kobalune
