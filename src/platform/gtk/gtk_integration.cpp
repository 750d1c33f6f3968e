#include "platform/gtk/gtk_integration.h"

#include "base/log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

namespace kobalune::platform {

namespace {

struct ActivateData {
    GtkIntegration::Callbacks* callbacks;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* activate = static_cast<ActivateData*>(data);
    if (activate->callbacks->on_menu_item)
        activate->callbacks->on_menu_item(activate->id);
}

constexpr char IconName[] = "kobalune";

/// The default window icon nearest to a panel's size from above (the largest
/// when none is that big); null when the program has none. Borrowed.
GdkPixbuf* default_icon_for(int wanted)
{
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* best = nullptr;
    for (GList* it = icons; it; it = it->next) {
        auto* pixbuf = GDK_PIXBUF(it->data);
        int size = gdk_pixbuf_get_width(pixbuf);
        int best_size = best ? gdk_pixbuf_get_width(best) : 0;
        bool fits = size >= wanted;
        bool best_fits = best_size >= wanted;
        if (!best || (fits && (!best_fits || size < best_size)) || (!fits && !best_fits && size > best_size))
            best = pixbuf;
    }
    g_list_free(icons);
    return best;
}

/// The folder where the indicator's panel finds the icon when no icon theme
/// has it (the program was not installed): the largest default icon, written
/// as "kobalune.png" into the private runtime folder. Empty when there is no
/// icon or it cannot be written.
std::string private_icon_folder()
{
    GdkPixbuf* icon = default_icon_for(G_MAXINT);
    if (!icon)
        return {};
    std::string folder = std::string(g_get_user_runtime_dir()) + "/kobalune/icons";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return {};
    std::string file = folder + "/" + IconName + ".png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr)) {
        log("tray icon: could not write {}: {}", file, error ? error->message : "unknown error");
        g_clear_error(&error);
        return {};
    }
    return folder;
}

/// Whether a StatusNotifier host (a watcher) is on the session bus.
bool has_status_notifier_watcher()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool has_owner = false;
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        has_owner = owned;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return has_owner;
}

TrayEvent::Button tray_button(guint button)
{
    switch (button) {
    case 2:
        return TrayEvent::Button::Middle;
    case 3:
        return TrayEvent::Button::Right;
    default:
        return TrayEvent::Button::Left;
    }
}

} // namespace

struct GtkIntegration::Tray {
    GtkIntegration* owner { nullptr };
    std::string id;
    AppIndicator* indicator { nullptr }; // owned
    GtkStatusIcon* status_icon { nullptr }; // owned
    GtkWidget* menu { nullptr }; // a reference we own
    Menu model; // what `menu` shows

    ~Tray()
    {
        if (indicator)
            g_object_unref(indicator);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon)
            g_object_unref(status_icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (menu)
            g_object_unref(menu);
    }
};

GtkIntegration::GtkIntegration(Callbacks callbacks, const std::string& display_name)
    : m_callbacks(std::move(callbacks))
{
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        keybinder_init();
        m_keybinder_ready = true;
    }
    m_x_display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
}

GtkIntegration::~GtkIntegration()
{
    (void)unregister_all_shortcuts();
    if (m_popup)
        g_object_unref(m_popup);
    if (m_x_display)
        XCloseDisplay(m_x_display);
}

GtkWidget* GtkIntegration::render_menu(const Menu& menu)
{
    GtkWidget* shell = gtk_menu_new();
    for (auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case MenuEntry::Kind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case MenuEntry::Kind::Submenu:
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), render_menu(entry.children));
            break;
        case MenuEntry::Kind::Item:
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            break;
        case MenuEntry::Kind::Check:
            item = gtk_check_menu_item_new_with_label(entry.label.c_str());
            // Setting the state emits "activate"; it happens before the
            // handler is connected, so it never counts as a choice.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            break;
        }
        if (!entry.accelerator.empty()) {
            guint key = 0;
            GdkModifierType modifiers {};
            gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            // An accelerator GTK cannot read is left off; the item stays.
            if (key != 0 && label && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        if ((entry.kind == MenuEntry::Kind::Item || entry.kind == MenuEntry::Kind::Check) && !entry.id.empty()) {
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_item_activate), new ActivateData { &m_callbacks, entry.id },
                [](gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }, GConnectFlags {});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    gtk_widget_show_all(shell);
    return shell;
}

namespace {

/// Gives a status icon's window the class name and class `name` (its
/// WM_CLASS), which notification areas may sort their icons by.
void name_status_icon_window(GtkStatusIcon* icon, const std::string& name)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkDisplay* display = gdk_display_get_default();
    if (xid == 0 || !display || !GDK_IS_X11_DISPLAY(display))
        return;
    std::string text = name;
    XClassHint hint { text.data(), text.data() };
    gdk_x11_display_error_trap_push(display);
    XSetClassHint(gdk_x11_display_get_xdisplay(display), xid, &hint);
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace

Result<void> GtkIntegration::create_tray(const TrayIconSpec& spec, const Menu& menu)
{
    auto tray = std::make_unique<Tray>();
    tray->owner = this;
    tray->id = spec.id;
    tray->menu = GTK_WIDGET(g_object_ref_sink(render_menu(menu)));
    tray->model = menu;

    if (has_status_notifier_watcher()) {
        // The panel draws the indicator's icon itself, by name: the installed
        // one, or else the same picture from a folder of our own.
        tray->indicator = app_indicator_new(spec.id.c_str(), IconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray->indicator)
            return Error { "the notification-area indicator could not be made" };
        if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), IconName)) {
            if (auto folder = private_icon_folder(); !folder.empty())
                app_indicator_set_icon_theme_path(tray->indicator, folder.c_str());
        }
        app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
        app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
        // There is no left-click event here; a middle click chooses the
        // first item, "open".
        GList* children = gtk_container_get_children(GTK_CONTAINER(tray->menu));
        if (children)
            app_indicator_set_secondary_activate_target(tray->indicator, GTK_WIDGET(children->data));
        g_list_free(children);
        app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
        log("tray icon: StatusNotifier item");
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // The status icon scales its picture to the panel; 48 px and up
        // scales down cleanly to the usual 16 to 32.
        GdkPixbuf* icon = default_icon_for(48);
        tray->status_icon = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
        if (!tray->status_icon)
            return Error { "the notification-area icon could not be made" };
        gtk_status_icon_set_tooltip_text(tray->status_icon, spec.tooltip.c_str());
        gtk_status_icon_set_title(tray->status_icon, spec.tooltip.c_str());
        // The icon's window is named as gtk_status_icon_set_name would name
        // it, but in place: that call unrealizes the window, already shown
        // once the icon exists, and shows it again while the panel embeds
        // it, which leaves GDK's count of frozen updates on it out of step
        // (a "gdk_window_thaw_toplevel_updates" critical at every start).
        name_status_icon_window(tray->status_icon, spec.id);
        G_GNUC_END_IGNORE_DEPRECATIONS
        Tray* raw = tray.get();
        auto report = [](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* self = static_cast<Tray*>(data);
            TrayEvent tray_event;
            tray_event.button = tray_button(event->button);
            if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
                tray_event.kind = TrayEvent::Kind::DoubleClick;
            } else {
                tray_event.kind = TrayEvent::Kind::Click;
                tray_event.state = event->type == GDK_BUTTON_RELEASE ? TrayEvent::ButtonState::Up : TrayEvent::ButtonState::Down;
            }
            if (self->owner->m_callbacks.on_tray_event)
                self->owner->m_callbacks.on_tray_event(self->id, tray_event);
            return FALSE;
        };
        g_signal_connect(tray->status_icon, "button-press-event", G_CALLBACK(+report), raw);
        g_signal_connect(tray->status_icon, "button-release-event", G_CALLBACK(+report), raw);
        // The menu opens on a right click only.
        g_signal_connect(tray->status_icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer data) {
            auto* self = static_cast<Tray*>(data);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_menu_popup(GTK_MENU(self->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }),
            raw);
        log("tray icon: status icon (XEmbed)");
    }
    m_trays[spec.id] = std::move(tray);
    return {};
}

Result<void> GtkIntegration::set_tray_menu(const std::string& id, const Menu& menu)
{
    auto it = m_trays.find(id);
    if (it == m_trays.end())
        return Error { fmt::format("no tray icon with the id {}", id) };
    Tray& tray = *it->second;
    // A refresh that changes nothing leaves the menu alone, so one that the
    // user has open stays open.
    if (tray.menu && tray.model == menu)
        return {};
    GtkWidget* fresh = GTK_WIDGET(g_object_ref_sink(render_menu(menu)));
    if (tray.indicator) {
        // The old target goes with the old menu.
        app_indicator_set_secondary_activate_target(tray.indicator, nullptr);
        app_indicator_set_menu(tray.indicator, GTK_MENU(fresh));
        GList* children = gtk_container_get_children(GTK_CONTAINER(fresh));
        if (children)
            app_indicator_set_secondary_activate_target(tray.indicator, GTK_WIDGET(children->data));
        g_list_free(children);
    }
    if (tray.menu) {
        // A menu that is open now closes; it is replaced as a whole.
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(tray.menu));
        g_object_unref(tray.menu);
    }
    tray.menu = fresh;
    tray.model = menu;
    return {};
}

Result<void> GtkIntegration::set_tray_tooltip(const std::string& id, const std::string& tooltip)
{
    auto it = m_trays.find(id);
    if (it == m_trays.end())
        return Error { fmt::format("no tray icon with the id {}", id) };
    Tray& tray = *it->second;
    if (tray.indicator)
        app_indicator_set_title(tray.indicator, tooltip.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tray.status_icon)
        gtk_status_icon_set_tooltip_text(tray.status_icon, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
}

Result<void> GtkIntegration::popup_menu(GtkWidget* window, const Menu& menu)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* target = window ? gtk_widget_get_window(window) : gdk_get_default_root_window();
    if (!target)
        return Error { "the window is not on screen" };
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return Error { "no pointer device" };
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(target, pointer, &x, &y, nullptr);

    if (m_popup) {
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(m_popup));
        g_object_unref(m_popup);
    }
    m_popup = GTK_WIDGET(g_object_ref_sink(render_menu(menu)));
    if (window)
        gtk_menu_set_screen(GTK_MENU(m_popup), gtk_widget_get_screen(window));
    // The request comes from a page, not from a click GTK saw, so the menu
    // is given a right-button press at the pointer as its trigger.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(target));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_pointer(GTK_MENU(m_popup), trigger);
    gdk_event_free(trigger);
    if (!gtk_widget_get_visible(m_popup))
        return Error { "the menu could not be shown" };
    return {};
}

Result<void> GtkIntegration::register_shortcut(const std::string& accelerator, std::function<void()> on_pressed)
{
    if (!m_keybinder_ready)
        return Error { "global shortcuts need an X11 session" };
    guint key = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    if (key == 0)
        return Error { fmt::format("GTK cannot read the accelerator {}", accelerator) };
    auto handler = std::make_unique<std::function<void()>>(std::move(on_pressed));
    // keybinder reports presses only; a released key does nothing.
    bool bound = keybinder_bind(
        accelerator.c_str(), [](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, handler.get());
    if (!bound)
        return Error { "the key combination is taken by another program or cannot be grabbed" };
    m_shortcuts.emplace_back(accelerator, std::move(handler));
    return {};
}

Result<void> GtkIntegration::unregister_all_shortcuts()
{
    for (auto& [accelerator, handler] : m_shortcuts)
        keybinder_unbind_all(accelerator.c_str());
    m_shortcuts.clear();
    return {};
}

std::optional<WindowHandle> GtkIntegration::foreground_window()
{
    std::lock_guard lock(m_x_mutex);
    if (!m_x_display)
        return std::nullopt;
    Atom active = XInternAtom(m_x_display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(m_x_display, DefaultRootWindow(m_x_display), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    std::optional<WindowHandle> window;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data) {
        Window value = *reinterpret_cast<Window*>(data);
        if (value != None)
            window = static_cast<WindowHandle>(value);
    }
    if (data)
        XFree(data);
    return window;
}

Result<void> GtkIntegration::activate_window(WindowHandle window)
{
    std::lock_guard lock(m_x_mutex);
    if (!m_x_display)
        return Error { "no X display" };
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = m_x_display;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(m_x_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // the request comes from a pager-like tool: honour it
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    Status sent = XSendEvent(m_x_display, DefaultRootWindow(m_x_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_x_display);
    if (!sent)
        return Error { "the focus request could not be sent" };
    return {};
}

} // namespace kobalune::platform
