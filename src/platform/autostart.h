#pragma once

// Launch at login through an XDG autostart entry:
// ${XDG_CONFIG_HOME:-~/.config}/autostart/app.kobalune.desktop.desktop, whose
// Exec line starts this program with "--autostart".

#include "base/result.h"

#include <filesystem>

namespace kobalune::platform {

/// Where the entry lives.
Result<std::filesystem::path> autostart_entry_path();

/// Writes the entry for `launcher` (the program to start).
Result<void> enable_autostart(const std::filesystem::path& launcher);

/// Removes the entry.
Result<void> disable_autostart();

/// On when the entry exists and neither hides itself (Hidden=true) nor is
/// switched off (X-GNOME-Autostart-enabled=false).
Result<bool> is_autostart_enabled();

/// The running program's own path, for the entry's Exec line.
std::filesystem::path current_launcher();

} // namespace kobalune::platform
