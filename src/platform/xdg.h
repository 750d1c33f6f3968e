#pragma once

#include "base/result.h"

#include <filesystem>

namespace kobalune::platform {

/// The user's data folder: $XDG_DATA_HOME, or ~/.local/share.
Result<std::filesystem::path> xdg_data_home();

/// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config.
Result<std::filesystem::path> xdg_config_home();

} // namespace kobalune::platform
