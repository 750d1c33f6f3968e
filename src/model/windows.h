#pragma once

// The labels of the program's windows that every layer may name.

#include <string_view>

namespace kobalune {

/// The library window's label; the shell, the router and the publishing all
/// tell it by this.
inline constexpr std::string_view LibraryLabel = "library";

} // namespace kobalune
