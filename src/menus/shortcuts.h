#pragma once

// The three global shortcuts: switch the mode, hide or show every character,
// open the library window. They work from any application.

#include "state/app.h"

#include <string_view>

namespace kobalune {

enum class ShortcutAction {
    ToggleMode,
    ToggleHidden,
    OpenLibrary,
};

/// The settings key of an action: "toggleMode", "toggleHidden", "openLibrary".
std::string_view shortcut_key(ShortcutAction action);

/// Releases every shortcut, then grabs the three accelerators of the settings
/// and replaces shortcutErrors with one "{key}: {accelerator} ({error})" entry
/// per shortcut that failed. Calls never overlap. The caller must not hold
/// the state lock.
void register_shortcuts(App& app);

/// What a press does, on the blocking pool; its results are dropped.
void shortcut_action(App& app, ShortcutAction action);

} // namespace kobalune
