#pragma once

// Taking over the data of the former product, whose folder app.tavro.desktop
// sits beside this program's data folder.

#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kobalune {

inline constexpr uint64_t MigrationFolderLimit = 536870912; // 512 MiB

/// Runs once, when the data folder has never held overlays and the former
/// folder has overlays.json or settings.json. Reports only through the log.
void migrate_former_data(const std::filesystem::path& data_dir);

/// Replaces a leading `from` by `to` in every text of the value (member names
/// stay). The prefix must end the text or be followed by "/".
void rewrite_path_prefix(Json& value, std::string_view from, std::string_view to);

/// The total size of the regular files below a folder; links are not followed.
uint64_t dir_size(const std::filesystem::path& dir);

} // namespace kobalune
