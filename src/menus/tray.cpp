/*
 * Builds the tray icon's menu and keeps it current. build_tray_menu takes a snapshot of the state
 * and the autostart status, and tray_menu_model turns it into entries without touching the app.
 * create_tray installs the icon with its click handler, and refresh_tray later rebuilds the menu
 * and sets it on the existing icon. Menu choices travel by their "tray|…" ids to the menu
 * dispatcher, while clicks on the icon itself open the library from the blocking pool.
 */
#include "menus/tray.h"

#include "base/log.h"
#include "library_window/library_window.h"
#include "platform/accelerator.h"
#include "platform/autostart.h"

namespace kobalune {

namespace {

// An accelerator that cannot be translated becomes empty text, so the menu entry stays usable and
// merely shows no key.
std::string shown_accelerator(const std::string& text)
{
    auto translated = platform::translate_accelerator(text);
    return translated.is_error() ? std::string() : *translated;
}

} // namespace

platform::Menu tray_menu_model(const TrayMenuInputs& in)
{
    using platform::MenuEntry;
    bool en = in.locale == "en";
    auto pick = [en](const char* english, const char* turkish) { return std::string(en ? english : turkish); };
    // Both mode entries show this same accelerator, because a single shortcut switches between the
    // two modes.
    std::string mode_accelerator = shown_accelerator(in.shortcuts.toggle_mode);

    platform::Menu menu;
    menu.push_back(MenuEntry::item("tray|open", pick("Open Kobalune", "Kobalune'ı Aç"), true, shown_accelerator(in.shortcuts.open_library)));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::check("tray|edit", pick("Edit Mode", "Düzenleme Modu"), in.mode == "edit", mode_accelerator));
    menu.push_back(MenuEntry::check("tray|play", pick("Play Mode", "Oyun Modu"), in.mode == "play", mode_accelerator));
    // The label names what a click will do, not the present state: while the characters are hidden
    // it reads "Show All". The id stays "tray|hide" either way, as the action is a toggle.
    menu.push_back(MenuEntry::item("tray|hide", in.hidden ? pick("Show All", "Tümünü Göster") : pick("Hide All", "Tümünü Gizle"), true, shown_accelerator(in.shortcuts.toggle_hidden)));
    menu.push_back(MenuEntry::item("tray|pause", in.all_paused ? pick("Resume All", "Devam Ettir") : pick("Pause All", "Tümünü Duraklat")));
    // The entry is enabled only while at least one overlay exists.
    menu.push_back(MenuEntry::item("tray|removeall", pick("Remove All Characters", "Tüm Karakterleri Kaldır"), in.overlay_count > 0));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::check("tray|autostart", pick("Start at Login", "Oturum Açılışında Başlat"), in.launch_at_login));
    menu.push_back(MenuEntry::item("tray|quit", pick("Quit Kobalune", "Kobalune'tan Çık")));
    return menu;
}

Result<platform::Menu> build_tray_menu(App& app)
{
    // Copies all the state the menu needs under one lock, so the entries agree with each other.
    // The autostart query comes after the lock is released.
    TrayMenuInputs inputs = app.state().state.with_locked([](CoreState& state) {
        TrayMenuInputs copy;
        copy.mode = state.mode;
        copy.hidden = state.hidden;
        copy.all_paused = state.all_paused;
        copy.overlay_count = state.overlays.size();
        copy.locale = state.settings.locale;
        copy.shortcuts = state.settings.shortcuts;
        return copy;
    });
    auto enabled = platform::is_autostart_enabled();
    // Uses the actual autostart status rather than the stored setting. An error counts as off, so
    // the entry is shown unticked.
    inputs.launch_at_login = !enabled.is_error() && *enabled;
    // The menu is data here; the shell renders it when it is set, and only a
    // failure there is an error.
    return tray_menu_model(inputs);
}

void create_tray(App& app)
{
    auto menu = build_tray_menu(app);
    if (menu.is_error()) {
        log("tray: {}", menu.error().message);
        return;
    }
    platform::TrayIconSpec spec { std::string(TrayId), std::string(TrayTooltip), false };
    // The handler keeps a reference to the app, which must therefore outlive the tray icon. A
    // failure to create the icon is only logged, and the caller is not told.
    auto created = app.shell.create_tray(spec, *menu, [&app](const platform::TrayEvent& event) { on_tray_icon_event(app, event); });
    if (created.is_error())
        log("tray: {}", created.error().message);
}

void refresh_tray(App& app)
{
    // Makes a refresh harmless before the icon is created or after its creation failed.
    if (!app.shell.has_tray(TrayId))
        return;
    auto menu = build_tray_menu(app);
    if (menu.is_error()) {
        log("tray menu: {}", menu.error().message);
        return;
    }
    (void)app.shell.set_tray_menu(std::string(TrayId), *menu);
    (void)app.shell.set_tray_tooltip(std::string(TrayId), std::string(TrayTooltip));
}

void on_tray_icon_event(App& app, const platform::TrayEvent& event)
{
    using platform::TrayEvent;
    // Only the release counts, since a click reports press and release separately and reacting to
    // both would open the library twice. Secondary activation has no such test of button or state.
    bool left_click_released = event.kind == TrayEvent::Kind::Click && event.button == TrayEvent::Button::Left && event.state == TrayEvent::ButtonState::Up;
    if (left_click_released || event.kind == TrayEvent::Kind::SecondaryActivate)
        show_library_task(app);
}

void show_library_task(App& app)
{
    // Queued so that the tray's event handler returns without waiting for the library window to
    // open.
    app.blocking.spawn([&app] { open_library(app); });
}

} // namespace kobalune
