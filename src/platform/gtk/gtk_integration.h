#pragma once

// The desktop-integration part of the GTK backend: menus rendered from the
// toolkit-free model, the tray icon (AppIndicator when a StatusNotifier host
// is on the session bus, else a GtkStatusIcon in the XEmbed tray), global
// shortcuts through keybinder, and the foreground window through EWMH.
// Everything runs on the main thread except the two foreground-window calls,
// which use an X connection of their own.

#include "base/result.h"
#include "platform/menu_model.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _XDisplay Display;

namespace kobalune::platform {

class GtkIntegration {
public:
    struct Callbacks {
        std::function<void(const std::string& item_id)> on_menu_item;
        std::function<void(const std::string& tray_id, const TrayEvent& event)> on_tray_event;
    };

    /// After gtk_init. `display_name` is the X display GDK opened.
    GtkIntegration(Callbacks callbacks, const std::string& display_name);
    ~GtkIntegration();

    Result<void> create_tray(const TrayIconSpec& spec, const Menu& menu);
    Result<void> set_tray_menu(const std::string& id, const Menu& menu);
    Result<void> set_tray_tooltip(const std::string& id, const std::string& tooltip);
    /// `window` is the toplevel to pop up on, or null for the root window.
    Result<void> popup_menu(GtkWidget* window, const Menu& menu);

    Result<void> register_shortcut(const std::string& accelerator, std::function<void()> on_pressed);
    Result<void> unregister_all_shortcuts();

    /// Any thread.
    std::optional<WindowHandle> foreground_window();
    Result<void> activate_window(WindowHandle window);

    struct Tray;

private:
    GtkWidget* render_menu(const Menu& menu);

    Callbacks m_callbacks;
    std::map<std::string, std::unique_ptr<Tray>> m_trays;
    GtkWidget* m_popup { nullptr }; // a reference we own, kept until the next popup
    std::vector<std::pair<std::string, std::unique_ptr<std::function<void()>>>> m_shortcuts;
    bool m_keybinder_ready { false };

    std::mutex m_x_mutex;
    Display* m_x_display { nullptr };
};

} // namespace kobalune::platform
