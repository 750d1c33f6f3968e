#pragma once

// Accelerator texts as the settings keep them ("CommandOrControl+Alt+L":
// modifier names and one key joined by "+") turned into GTK's syntax
// ("<Control><Alt>L"), which the global-shortcut grabs and the menus read.

#include "base/result.h"

#include <string>
#include <string_view>

namespace kobalune::platform {

/// The GTK form of an accelerator, or an English reason why it is not one.
/// Modifier names are read without regard to case; so are key names.
Result<std::string> translate_accelerator(std::string_view text);

} // namespace kobalune::platform
