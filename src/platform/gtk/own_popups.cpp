#include "platform/gtk/own_popups.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace kobalune::platform {

namespace {

using OnChange = OwnPopupWatch::OnChange;

/// A menu's own window (GTK gives every GtkMenu a popup window of its own,
/// submenus included), a dialog, or a window that asks like one.
bool is_menu_or_dialog(GtkWindow* window)
{
    if (GTK_IS_DIALOG(window) || GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(window))))
        return true;
    switch (gtk_window_get_type_hint(window)) {
    case GDK_WINDOW_TYPE_HINT_DIALOG:
    case GDK_WINDOW_TYPE_HINT_MENU:
    case GDK_WINDOW_TYPE_HINT_POPUP_MENU:
    case GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU:
    case GDK_WINDOW_TYPE_HINT_COMBO:
        return true;
    default:
        return false;
    }
}

gboolean on_map_or_unmap(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data)
{
    if (count < 1)
        return TRUE;
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(widget) || !is_menu_or_dialog(GTK_WINDOW(widget)))
        return TRUE;
    // "map" is emitted once the window is realized, before GDK maps it.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return TRUE;
    static const guint map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    (*static_cast<OnChange*>(data))(gdk_x11_window_get_xid(gdk_window), hint->signal_id == map_signal);
    return TRUE; // stay hooked
}

} // namespace

OwnPopupWatch::OwnPopupWatch(OnChange on_change)
    : m_on_change(std::make_unique<OnChange>(std::move(on_change)))
{
    // An emission hook sees the signal on every widget of the process:
    // WebKit's own popups, and dialogs made anywhere in GTK, too. The
    // signals exist once the widget class does; the class is never freed.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    m_map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    m_unmap_signal = g_signal_lookup("unmap", GTK_TYPE_WIDGET);
    m_map_hook = g_signal_add_emission_hook(m_map_signal, 0, on_map_or_unmap, m_on_change.get(), nullptr);
    m_unmap_hook = g_signal_add_emission_hook(m_unmap_signal, 0, on_map_or_unmap, m_on_change.get(), nullptr);
}

OwnPopupWatch::~OwnPopupWatch()
{
    g_signal_remove_emission_hook(m_map_signal, m_map_hook);
    g_signal_remove_emission_hook(m_unmap_signal, m_unmap_hook);
}

} // namespace kobalune::platform
