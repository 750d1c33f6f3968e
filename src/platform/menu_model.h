#pragma once

// Menus as data. The program builds a menu as a list of entries (ids, labels,
// check and enabled states, the accelerator to show) without any toolkit; the
// shell's backend renders it. Choosing an item reports its id through the
// shell's menu handler. Setting a check state when a menu is rendered never
// counts as choosing the item.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kobalune::platform {

struct MenuEntry {
    enum class Kind {
        Item,
        Check,
        Separator,
        Submenu,
    };

    Kind kind { Kind::Item };
    std::string id; ///< reported when chosen; empty for separators and submenus
    std::string label;
    bool checked { false };
    bool enabled { true };
    /// Shown beside the label only, in GTK's syntax ("<Control><Alt>L"); empty for none.
    std::string accelerator;
    std::vector<MenuEntry> children; ///< the entries of a submenu

    static MenuEntry item(std::string id, std::string label, bool enabled = true, std::string accelerator = {});
    static MenuEntry check(std::string id, std::string label, bool checked, std::string accelerator = {});
    static MenuEntry separator();
    static MenuEntry submenu(std::string label, std::vector<MenuEntry> children);

    bool operator==(const MenuEntry&) const = default;
};

using Menu = std::vector<MenuEntry>;

/// The first entry with this id, searching submenus too; null when there is none.
const MenuEntry* find_menu_entry(const Menu& menu, const std::string& id);

/// What the tray icon is made with.
struct TrayIconSpec {
    std::string id; ///< "kobalune-tray"
    std::string tooltip; ///< "Kobalune"
    /// Whether a left click opens the menu (off: only a right click does).
    bool menu_on_left_click { false };
};

/// One event of the tray icon, as the backend reports it.
struct TrayEvent {
    enum class Kind {
        Click,
        DoubleClick,
        Enter,
        Move,
        Leave,
        /// The activation of a tray that has no click events (AppIndicator's
        /// middle click); it stands for a left click.
        SecondaryActivate,
    };
    enum class Button {
        Left,
        Right,
        Middle,
    };
    enum class ButtonState {
        Up,
        Down,
    };

    Kind kind { Kind::Click };
    Button button { Button::Left };
    ButtonState state { ButtonState::Up };
};

using TrayEventHandler = std::function<void(const TrayEvent& event)>;
using MenuHandler = std::function<void(const std::string& item_id)>;

/// A top-level window of the desktop (an X window id on X11).
using WindowHandle = uint64_t;

} // namespace kobalune::platform
