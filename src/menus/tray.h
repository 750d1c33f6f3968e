#pragma once

// The notification-area icon and its menu. The menu is built afresh from the
// state on every refresh (the end of every broadcast, and after the
// launch-at-login switch) and replaces the icon's menu as a whole.

#include "state/app.h"
#include "base/result.h"
#include "model/settings.h"
#include "platform/menu_model.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kobalune {

inline constexpr std::string_view TrayId = "kobalune-tray";
inline constexpr std::string_view TrayTooltip = "Kobalune";

/// What the tray menu shows, copied from the state in one hold of the lock
/// (the launch-at-login answer is asked for after it).
struct TrayMenuInputs {
    std::string mode;
    bool hidden { false };
    bool all_paused { false };
    size_t overlay_count { 0 };
    std::string locale;
    Shortcuts shortcuts;
    bool launch_at_login { false };
};

/// The ten entries of the tray menu, English when the locale is exactly "en",
/// Turkish otherwise. An accelerator that is not one is left off its item.
platform::Menu tray_menu_model(const TrayMenuInputs& inputs);

/// Reads the state and the launch-at-login switch (a failed query counts as
/// off) and builds the tray menu. The caller must not hold the state lock.
Result<platform::Menu> build_tray_menu(App& app);

/// The set-up step: builds the menu and creates the icon; a failure is logged
/// as "tray: {}" and the program carries on without a tray.
void create_tray(App& app);

/// Rebuilds the icon's menu; does nothing without the icon. A build failure
/// is logged as "tray menu: {}" and the old menu stays.
void refresh_tray(App& app);

/// The icon's event handler: a left-button click, on release, opens the
/// library window; every other event is ignored.
void on_tray_icon_event(App& app, const platform::TrayEvent& event);

/// Opens the library window (no view) on the blocking pool and returns at once.
void show_library_task(App& app);

} // namespace kobalune
