#pragma once

// The operations on the user's library of imported assets: importing a file
// or a frame sequence, listing, editing and deleting. The list lives in the
// core's state; file work always happens outside the state lock, and every
// change asks for the "library" store to be saved.

#include "state/app.h"
#include "model/local_asset.h"
#include "state/core.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kobalune {

/// The folder the imported files are kept in: <data>/library.
std::filesystem::path library_dir(const Core& core);

/// Checks one file, copies it into the library folder under a new id and
/// appends its record. Blocks on file work; run it on the blocking pool.
Result<LocalAsset> import_local_file(Core& core, const std::filesystem::path& path, std::optional<std::string> name);

/// Checks 1 to 60 pictures (png, webp or gif, 100 MiB in total), copies them
/// into a folder of their own and appends one "frames" record. A failed write
/// removes the folder again. Blocks on file work.
Result<LocalAsset> import_local_frames(Core& core, const std::vector<std::string>& paths, std::string_view name, double fps);

/// A copy of the list, in import order.
std::vector<LocalAsset> list_local_assets(Core& core);

/// Applies a patch to the record with this id and asks for a save, even when
/// nothing changed. Fails with "Asset not found".
Result<LocalAsset> update_local_asset(Core& core, std::string_view id, const LocalAssetPatch& patch);

/// Removes the record and every overlay made from it, then its stored files
/// (only inside the library folder), saves, and broadcasts when overlays
/// went. Fails with "Asset not found". Blocks on file work.
Result<void> delete_local_asset(App& app, std::string_view id);

/// For tests: called while an imported file is half written; an error text
/// makes that write fail with it. Without a hook (the default) writes go on.
using ImportWriteHook = std::function<std::optional<std::string>(const std::filesystem::path& file)>;
void set_import_write_hook(ImportWriteHook hook);

} // namespace kobalune
