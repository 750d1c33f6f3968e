#pragma once

// Whether windows already stand where a restack would put them. Restacking a
// window changes nothing on screen when it is already in place, yet the X
// server still tells the compositing manager it was configured, and that
// repaints the whole window: for a stage as large as the screen, every time.

#include "platform/desktop.h"

#include <functional>
#include <optional>
#include <span>

namespace kobalune::platform {

/// Among the root's children `bottom_first` (as the server lists them), are
/// the windows `top_down` stacked one right below the other, the first right
/// below `above` (nothing: the top of the stack)? Windows between them that
/// are not on screen (`on_screen` false) don't count; `on_screen` is asked
/// only of the windows between. False when one of them is not in the list.
bool is_stacked_below(std::span<const NativeWindow> bottom_first, std::span<const NativeWindow> top_down, std::optional<NativeWindow> above,
    const std::function<bool(NativeWindow)>& on_screen);

} // namespace kobalune::platform
