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

/// The program the entry starts, from the path the kernel names for the
/// running one (`exe`, as /proc/self/exe reads): without the " (deleted)"
/// the kernel adds once the file was replaced or removed while it ran (an
/// upgrade), and, for a copy in a versioned folder "<root>/<version>/" beside
/// a "<root>/current" link (one that updates itself), the launcher behind
/// that link, so that a login after an update starts the new version.
std::filesystem::path launcher_from_exe(const std::filesystem::path& exe);

} // namespace kobalune::platform
