// The shell's desktop-integration block: menus, tray icons, global shortcuts.

#include "platform/platform.h"

#include <fmt/format.h>

namespace kobalune::platform {

MenuEntry MenuEntry::item(std::string id, std::string label, bool enabled, std::string accelerator)
{
    MenuEntry entry;
    entry.kind = Kind::Item;
    entry.id = std::move(id);
    entry.label = std::move(label);
    entry.enabled = enabled;
    entry.accelerator = std::move(accelerator);
    return entry;
}

MenuEntry MenuEntry::check(std::string id, std::string label, bool checked, std::string accelerator)
{
    MenuEntry entry;
    entry.kind = Kind::Check;
    entry.id = std::move(id);
    entry.label = std::move(label);
    entry.checked = checked;
    entry.accelerator = std::move(accelerator);
    return entry;
}

MenuEntry MenuEntry::separator()
{
    MenuEntry entry;
    entry.kind = Kind::Separator;
    return entry;
}

// Takes no id, so find_menu_entry never returns an entry built here, only its children.
MenuEntry MenuEntry::submenu(std::string label, std::vector<MenuEntry> children)
{
    MenuEntry entry;
    entry.kind = Kind::Submenu;
    entry.label = std::move(label);
    entry.children = std::move(children);
    return entry;
}

const MenuEntry* find_menu_entry(const Menu& menu, const std::string& id)
{
    for (auto& entry : menu) {
        // Separators and submenus carry an empty id; without the first test, a search for an empty
        // id would return one of them instead of null.
        if (!entry.id.empty() && entry.id == id)
            return &entry;
        // Depth first: an entry's children are searched before its next sibling. The pointer leads
        // into the caller's menu, so it holds only while that menu lives unchanged.
        if (auto* inner = find_menu_entry(entry.children, id))
            return inner;
    }
    return nullptr;
}

namespace {

// Folds the two layers that call() returns into one: an empty optional means the loop closed
// before the work ran, while a filled one carries the work's own success or error.
Result<void> loop_result(std::optional<Result<void>> result)
{
    if (!result)
        return Error { "the event loop has ended" };
    return std::move(*result);
}

} // namespace

void Shell::set_menu_handler(MenuHandler handler)
{
    std::lock_guard lock(m_integration_mutex);
    m_menu_handler = std::move(handler);
}

void Shell::on_menu_item_chosen(const std::string& item_id)
{
    MenuHandler handler;
    {
        // The handler is copied under the lock and run after its release. The mutex is not
        // recursive, so a handler that calls set_menu_handler or has_tray would otherwise lock up.
        std::lock_guard lock(m_integration_mutex);
        handler = m_menu_handler;
    }
    if (handler)
        handler(item_id);
}

void Shell::on_tray_icon_event(const std::string& tray_id, const TrayEvent& event)
{
    TrayEventHandler handler;
    {
        std::lock_guard lock(m_integration_mutex);
        auto it = m_trays.find(tray_id);
        // An event for an unregistered id is dropped, including one that arrives while
        // create_tray_impl is still running.
        if (it == m_trays.end())
            return;
        handler = it->second;
    }
    if (handler)
        handler(event);
}

Result<void> Shell::create_tray(const TrayIconSpec& spec, const Menu& menu, TrayEventHandler on_event)
{
    return loop_result(call([&]() -> Result<void> {
        // The check and the insertion share one main-thread task, so calls from several threads
        // take turns. has_tray locks for itself, so the lock below must come after it.
        if (has_tray(spec.id))
            return Error { fmt::format("a tray icon with the id {} already exists", spec.id) };
        TRY_VOID(create_tray_impl(spec, menu));
        // Registered only once the backend succeeded, so a failure leaves the id free for another
        // try.
        std::lock_guard lock(m_integration_mutex);
        m_trays[spec.id] = std::move(on_event);
        return {};
    }));
}

bool Shell::has_tray(std::string_view id) const
{
    std::lock_guard lock(m_integration_mutex);
    return m_trays.find(id) != m_trays.end();
}

Result<void> Shell::set_tray_menu(const std::string& id, const Menu& menu)
{
    return loop_result(call([&]() -> Result<void> {
        if (!has_tray(id))
            return Error { fmt::format("no tray icon with the id {}", id) };
        return set_tray_menu_impl(id, menu);
    }));
}

Result<void> Shell::set_tray_tooltip(const std::string& id, const std::string& tooltip)
{
    return loop_result(call([&]() -> Result<void> {
        if (!has_tray(id))
            return Error { fmt::format("no tray icon with the id {}", id) };
        return set_tray_tooltip_impl(id, tooltip);
    }));
}

Result<void> Shell::popup_menu(const std::string& window_label, const Menu& menu)
{
    if (menu.empty())
        return Error { "the menu has no entries" };
    return loop_result(call([&]() -> Result<void> { return popup_menu_impl(window_label, menu); }));
}

Result<void> Shell::register_global_shortcut(const std::string& accelerator, std::function<void()> on_pressed)
{
    if (accelerator.empty())
        return Error { "empty accelerator" };
    // The lambda can refer to the caller's arguments because call() returns only after it has run
    // or been dropped.
    return loop_result(call([&]() -> Result<void> { return register_global_shortcut_impl(accelerator, std::move(on_pressed)); }));
}

Result<void> Shell::unregister_all_global_shortcuts()
{
    return loop_result(call([&]() -> Result<void> { return unregister_all_global_shortcuts_impl(); }));
}

} // namespace kobalune::platform
