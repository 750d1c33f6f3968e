#pragma once

// Every menu choice of the program, from the tray menu ("tray|…") and the
// overlay menu ("ov|{id}|…"), arrives here by its item id and becomes one
// operation. The shell calls menu_event_hook on its main thread; the work
// runs on the blocking pool.

#include "state/app.h"
#include "state/core.h"
#include "model/overlay.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kobalune {

/// The overlay size of a size name: "small" 96, "large" 320, anything else 180.
double size_preset(std::string_view name);

/// The label of the stage window that shows the overlay: its display and the
/// layer "top" when it stays on top, else "normal"; none for no overlay.
/// The caller holds the state lock.
std::optional<std::string> stage_window_of(const OverlayInstance* overlay, CoreState& state);

/// What one menu id asks for.
namespace menu_action {
struct None { }; ///< any id that does nothing beyond the log line
struct Tray {
    std::string action; ///< the second piece; unknown actions do nothing
};
/// An overlay id: the saved focus is taken for all of these, even when the
/// action itself changes nothing.
struct Overlay {
    std::string overlay_id;
    enum class Kind {
        Nothing,
        Duplicate,
        Change,
        Remove,
        Patch, ///< size, opacity or speed
        CustomSize, ///< the stage page shows the resize handles
        Toggle, ///< flips the named switch of the current overlay
    } kind { Kind::Nothing };
    OverlayPatch patch; ///< for Patch
    std::string toggle; ///< for Toggle: a known switch name
};
} // namespace menu_action
using MenuAction = std::variant<menu_action::None, menu_action::Tray, menu_action::Overlay>;

/// Reads a menu id; pure, for the table tests.
MenuAction parse_menu_id(std::string_view id);

/// The shell's menu handler: copies the id and runs on_menu_event with it on
/// the blocking pool.
void menu_event_hook(App& app, const std::string& id);

/// Logs "menu action {}" and performs the id's operation. Failures are dropped.
void on_menu_event(App& app, const std::string& id);

/// The tray's launch-at-login switch: flips the XDG autostart entry, reads it
/// back into the setting, saves, tells the library window and refreshes the tray.
void toggle_launch_at_login(App& app);

} // namespace kobalune
